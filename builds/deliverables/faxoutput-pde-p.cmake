# Fax-output panel, vCard-file build for older system versions: dropped .vcf files are read by the panel itself.
include(${CMAKE_CURRENT_LIST_DIR}/../panel.cmake)
ni_add_panel_bundle(NAME faxoutput-pde-p IDENTIFIER com.norvane.print.pde.faxoutput-pde-p
                    FACTORY_UUID E5A91D07-6C2F-4B38-8D14-2F9B0E7A35C6 DEFINES NI_PANEL_VCARD_BUILD)
