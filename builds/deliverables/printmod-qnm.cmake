# Four-head QNM, USB, the second model set.
ni_add_printer_module(NAME printmod-qnm FACTORY_UUID FDEB9B79-3609-4999-9F56-81768E277F10
                      CORE qnm HEADS 4 MODELSET 2 TRANSPORT usb)
