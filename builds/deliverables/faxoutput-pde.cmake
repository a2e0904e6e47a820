# Fax-output panel, address-book build: dropped address cards are matched against the address book.
include(${CMAKE_CURRENT_LIST_DIR}/../panel.cmake)
ni_add_panel_bundle(NAME faxoutput-pde IDENTIFIER com.norvane.print.pde.faxoutput-pde
                    FACTORY_UUID 7C4E2B19-3A6D-4F85-9E02-B1D7C8A64F30)
