# Four-head QNM, AppleTalk, the second model set.
ni_add_printer_module(NAME printmod-qnmat FACTORY_UUID 8CBC2118-6336-494F-BC2D-256548405994
                      CORE qnm HEADS 4 MODELSET 2 TRANSPORT appletalk)
