# Two-head QNM, USB, three models (two of them with fax).
ni_add_printer_module(NAME printmod-qnmini FACTORY_UUID 1F8E20B6-2969-45EB-BC6B-D5EC45583E03
                      CORE qnm TRANSPORT usb)
