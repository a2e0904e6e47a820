# Two-head QNM, USB, two models, its own colour-table set.
ni_add_module_bundle(NAME printmod-qnmini-jp CORE qnm FACTORY_UUID C3D6038B-1752-46B9-85EB-ADDD2ECE3F4E
                     SOURCES ${CMAKE_SOURCE_DIR}/cores/qnm/colorlut.cpp DEFINES NI_QNM_TABLESET=2)
