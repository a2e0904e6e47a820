# QNL, USB, seven models and a placeholder entry that is always refused.
ni_add_printer_module(NAME printmod-qnl FACTORY_UUID C19D551A-CBE8-47EC-95BE-ED06E99B5592
                      CORE qnl TRANSPORT usb)
