# Four-head QNM, AppleTalk, the first model set.
ni_add_printer_module(NAME printmod-qnmat-jp FACTORY_UUID 4856FE73-341F-4174-96DA-3594CB5E1784
                      CORE qnm HEADS 4 MODELSET 1 TRANSPORT appletalk)
