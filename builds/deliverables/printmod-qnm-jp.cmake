# Four-head QNM, USB, the first model set.
ni_add_printer_module(NAME printmod-qnm-jp FACTORY_UUID 00375C30-FC00-454C-B909-B2B4B64D409B
                      CORE qnm HEADS 4 MODELSET 1 TRANSPORT usb)
