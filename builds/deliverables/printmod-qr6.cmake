# QR6, USB.
ni_add_printer_module(NAME printmod-qr6 FACTORY_UUID 0BF3CD12-B2A5-485F-B922-FC30DFC27F87
                      CORE qr6 TRANSPORT usb)
