# Turning a shared object into a directory bundle:
#   <OUTPUT_DIR>/<NAME>.plugin/Contents/Info.plist       identifier (IDENTIFIER, else NAME), factory UUID -> function,
#                                                        plug-in type
#   <OUTPUT_DIR>/<NAME>.plugin/Contents/Linux/<NAME>.so  the shared object
#   <OUTPUT_DIR>/<NAME>.plugin/Contents/Resources/       RESOURCE_FILES, and <NAME>.rsrc, the resource map made from
#                                                        RESOURCES entries "TYPE:ID:FILE" (an empty map when none),
#                                                        named after the identifier

# ni_add_bundle(TARGET <module target> NAME <name> OUTPUT_DIR <dir> FACTORY_UUID <uuid>
#               [FACTORY_FUNCTION <symbol>] [PLUGIN_TYPE <uuid>] [IDENTIFIER <id>] [RESOURCE_FILES ...]
#               [RESOURCES ...])
function(ni_add_bundle)
  cmake_parse_arguments(B "" "TARGET;NAME;OUTPUT_DIR;FACTORY_UUID;FACTORY_FUNCTION;PLUGIN_TYPE;IDENTIFIER"
                        "RESOURCE_FILES;RESOURCES" ${ARGN})
  if(NOT B_FACTORY_FUNCTION)
    set(B_FACTORY_FUNCTION NVPMPluginFactory)
  endif()
  if(NOT B_PLUGIN_TYPE)
    set(B_PLUGIN_TYPE "5D69ED5E-D5B5-11D3-9EFF-00050209D9C1")  # the printer-module type
  endif()
  if(NOT B_IDENTIFIER)
    set(B_IDENTIFIER ${B_NAME})
  endif()
  set(dir ${B_OUTPUT_DIR}/${B_NAME}.plugin/Contents)
  set(NI_BUNDLE_NAME ${B_NAME})
  set(NI_BUNDLE_IDENTIFIER ${B_IDENTIFIER})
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
  add_custom_command(OUTPUT ${dir}/Resources/${B_IDENTIFIER}.rsrc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/Resources
    COMMAND ni-resmap ${dir}/Resources/${B_IDENTIFIER}.rsrc ${B_RESOURCES}
    DEPENDS ni-resmap ${resfiles} VERBATIM)
  list(APPEND outputs ${dir}/Resources/${B_IDENTIFIER}.rsrc)
  add_custom_target(${B_TARGET}_resources DEPENDS ${outputs})
  add_dependencies(${B_TARGET} ${B_TARGET}_resources)
endfunction()

# ni_write_build_identity(<file> NAME <name> BUNDLE_ID <identifier> FACTORY_UUID <uuid> [PRINTER_MODULE])
# writes the deliverable's identifiers and its factory identifier as a constant UUID object (BuildFactoryUUID):
# removing a registered instance must not depend on an allocation that could fail, or the registration would outlive
# the object; the bytes are worked out here, once, rather than parsed at run time. A PRINTER_MODULE's file also
# references the module's factory: it is the module's only way in, and referencing it pulls the factory, and through
# it the whole module, out of the static libraries.
function(ni_write_build_identity file)
  cmake_parse_arguments(I "PRINTER_MODULE" "NAME;BUNDLE_ID;FACTORY_UUID" "" ${ARGN})
  string(REPLACE "-" "" hex "${I_FACTORY_UUID}")
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${I_NAME}: FACTORY_UUID ${I_FACTORY_UUID} is not a UUID")
  endif()
  string(LENGTH "${hex}" len)
  if(NOT len EQUAL 32)
    message(FATAL_ERROR "${I_NAME}: FACTORY_UUID ${I_FACTORY_UUID} is not a UUID")
  endif()
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${hex}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(include "")
  set(keep "")
  if(I_PRINTER_MODULE)
    set(include "#include \"factory.h\"\n")
    set(keep "\n__attribute__((used)) static void* const ni_keep_factory = reinterpret_cast<void*>(&NVPMPluginFactory);\n")
  endif()
  file(CONFIGURE OUTPUT ${file} CONTENT "// Generated for ${I_NAME}: the deliverable's identifiers.
#include <platform/CoreFoundation.h>
${include}
extern \"C\" const char kBuildBundleIdentifier[] = \"${I_BUNDLE_ID}\";
extern \"C\" const char kBuildFactoryIdentifier[] = \"${I_FACTORY_UUID}\";

CFUUIDRef BuildFactoryUUID() {
    return CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, ${bytes});
}
${keep}")
endfunction()

# ni_add_build_identity(TARGET <target> NAME <deliverable> FACTORY_UUID <uuid>)
# compiles a printer module's identifiers into it.
function(ni_add_build_identity)
  cmake_parse_arguments(I "" "TARGET;NAME;FACTORY_UUID" "" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${I_TARGET}_buildid/buildid.cpp)
  ni_write_build_identity(${gen} NAME ${I_NAME} BUNDLE_ID ${I_NAME} FACTORY_UUID ${I_FACTORY_UUID} PRINTER_MODULE)
  target_sources(${I_TARGET} PRIVATE ${gen})
endfunction()
