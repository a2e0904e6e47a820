# Two-head QNM, USB, three models (two of them with fax).
ni_add_module_bundle(NAME printmod-qnmini CORE qnm FACTORY_UUID 1F8E20B6-2969-45EB-BC6B-D5EC45583E03)
