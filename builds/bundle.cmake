# Turning a shared object into a directory bundle:
#   <OUTPUT_DIR>/<NAME>.plugin/Contents/Info.plist       identifier = NAME, factory UUID -> function, plug-in type
#   <OUTPUT_DIR>/<NAME>.plugin/Contents/Linux/<NAME>.so  the shared object
#   <OUTPUT_DIR>/<NAME>.plugin/Contents/Resources/       RESOURCE_FILES, and <NAME>.rsrc, the resource map made from
#                                                        RESOURCES entries "TYPE:ID:FILE" (an empty map when none)

# ni_add_bundle(TARGET <module target> NAME <name> OUTPUT_DIR <dir> FACTORY_UUID <uuid>
#               [FACTORY_FUNCTION <symbol>] [PLUGIN_TYPE <uuid>] [RESOURCE_FILES ...] [RESOURCES ...])
function(ni_add_bundle)
  cmake_parse_arguments(B "" "TARGET;NAME;OUTPUT_DIR;FACTORY_UUID;FACTORY_FUNCTION;PLUGIN_TYPE"
                        "RESOURCE_FILES;RESOURCES" ${ARGN})
  if(NOT B_FACTORY_FUNCTION)
    set(B_FACTORY_FUNCTION NVPMPluginFactory)
  endif()
  if(NOT B_PLUGIN_TYPE)
    set(B_PLUGIN_TYPE "5D69ED5E-D5B5-11D3-9EFF-00050209D9C1")  # the printer-module type
  endif()
  set(dir ${B_OUTPUT_DIR}/${B_NAME}.plugin/Contents)
  set(NI_BUNDLE_NAME ${B_NAME})
  set(NI_BUNDLE_FACTORY_UUID ${B_FACTORY_UUID})
  set(NI_BUNDLE_FACTORY_FUNCTION ${B_FACTORY_FUNCTION})
  set(NI_BUNDLE_PLUGIN_TYPE ${B_PLUGIN_TYPE})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info.plist.in ${dir}/Info.plist @ONLY)
  set_target_properties(${B_TARGET} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${dir}/Linux
    OUTPUT_NAME ${B_NAME}
    PREFIX ""
    SUFFIX ".so")

  set(outputs)
  foreach(f ${B_RESOURCE_FILES})
    get_filename_component(fname ${f} NAME)
    add_custom_command(OUTPUT ${dir}/Resources/${fname}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/Resources
      COMMAND ${CMAKE_COMMAND} -E copy ${f} ${dir}/Resources/${fname}
      DEPENDS ${f} VERBATIM)
    list(APPEND outputs ${dir}/Resources/${fname})
  endforeach()
  set(resfiles)
  foreach(r ${B_RESOURCES})
    string(REGEX REPLACE "^[^:]*:[^:]*:" "" rfile "${r}")
    list(APPEND resfiles ${rfile})
  endforeach()
  add_custom_command(OUTPUT ${dir}/Resources/${B_NAME}.rsrc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/Resources
    COMMAND ni-resmap ${dir}/Resources/${B_NAME}.rsrc ${B_RESOURCES}
    DEPENDS ni-resmap ${resfiles} VERBATIM)
  list(APPEND outputs ${dir}/Resources/${B_NAME}.rsrc)
  add_custom_target(${B_TARGET}_resources DEPENDS ${outputs})
  add_dependencies(${B_TARGET} ${B_TARGET}_resources)
endfunction()

# ni_add_build_identity(TARGET <target> NAME <deliverable> FACTORY_UUID <uuid>)
# Gives a test program that links a module's libraries directly the identifiers a bundle would carry
# (kBuildBundleIdentifier, kBuildFactoryIdentifier).
function(ni_add_build_identity)
  cmake_parse_arguments(I "" "TARGET;NAME;FACTORY_UUID" "" ${ARGN})
  set(NI_BUNDLE_NAME ${I_NAME})
  set(NI_BUNDLE_FACTORY_UUID ${I_FACTORY_UUID})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${I_TARGET}_buildid/buildid.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/buildid.cpp.in ${gen} @ONLY)
  target_sources(${I_TARGET} PRIVATE ${gen})
endfunction()
