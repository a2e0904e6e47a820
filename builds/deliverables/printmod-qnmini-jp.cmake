# Two-head QNM, USB, two models, its own colour-table set.
ni_add_printer_module(NAME printmod-qnmini-jp FACTORY_UUID C3D6038B-1752-46B9-85EB-ADDD2ECE3F4E
                      CORE qnm HEADS 2 TABLESET 2 TRANSPORT usb)
