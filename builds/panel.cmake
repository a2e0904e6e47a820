# The fax-output panel's two deliverables: one source (faxpanel/), two builds, each a print-dialog extension bundle
# with its factory PrintOutputPluginFactory and the panel's resources (controls, popup items, column titles, alerts
# and localized strings) generated at build time from faxpanel/resources/panel-resources.txt.
include_guard(GLOBAL)

set(ni_panel_dir ${CMAKE_SOURCE_DIR}/faxpanel)
set(ni_panel_res_out ${CMAKE_BINARY_DIR}/panel-resources)
add_executable(ni-panelres ${ni_panel_dir}/resources/gen_panel_resources.cpp)

set(ni_panel_res_files)
set(NI_PANEL_RESOURCES)
foreach(id 5025 5026 5027 5028 5029 5030 5031 5032 5033 5034 5035 5036 5037)
  list(APPEND ni_panel_res_files ${ni_panel_res_out}/CNTL-${id}.bin)
  list(APPEND NI_PANEL_RESOURCES "CNTL:${id}:${ni_panel_res_out}/CNTL-${id}.bin")
endforeach()
foreach(id 5025 5026)
  list(APPEND ni_panel_res_files ${ni_panel_res_out}/STRL-${id}.bin)
  list(APPEND NI_PANEL_RESOURCES "STR#:${id}:${ni_panel_res_out}/STRL-${id}.bin")
endforeach()
foreach(id 128 129)
  list(APPEND ni_panel_res_files ${ni_panel_res_out}/STR-${id}.bin)
  list(APPEND NI_PANEL_RESOURCES "STR :${id}:${ni_panel_res_out}/STR-${id}.bin")
endforeach()
foreach(id -8025 -8026)
  list(APPEND ni_panel_res_files ${ni_panel_res_out}/ALRT-${id}.bin)
  list(APPEND NI_PANEL_RESOURCES "ALRT:${id}:${ni_panel_res_out}/ALRT-${id}.bin")
endforeach()
add_custom_command(OUTPUT ${ni_panel_res_files} ${ni_panel_res_out}/Localizable.strings
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ni_panel_res_out}
  COMMAND ni-panelres ${ni_panel_dir}/resources/panel-resources.txt ${ni_panel_res_out}
  DEPENDS ni-panelres ${ni_panel_dir}/resources/panel-resources.txt VERBATIM)

set(NI_PANEL_SOURCES
  ${ni_panel_dir}/PrintOutputPlugin.cpp
  ${ni_panel_dir}/FaxList.cpp
  ${ni_panel_dir}/FaxSync.cpp
  ${ni_panel_dir}/FaxDrop.cpp
  ${ni_panel_dir}/VCardText.cpp)

# ni_add_panel_bundle(NAME <deliverable> IDENTIFIER <bundle id> FACTORY_UUID <uuid> [DEFINES ...])
function(ni_add_panel_bundle)
  cmake_parse_arguments(P "" "NAME;IDENTIFIER;FACTORY_UUID" "DEFINES" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}_buildid/buildid.cpp)
  ni_write_build_identity(${gen} NAME ${P_NAME} BUNDLE_ID ${P_IDENTIFIER} FACTORY_UUID ${P_FACTORY_UUID})
  add_library(${P_NAME} MODULE ${NI_PANEL_SOURCES} ${gen})
  # The project root too, for the one header the panel shares with the printer modules (the fax number limit).
  target_include_directories(${P_NAME} PRIVATE ${ni_panel_dir} ${CMAKE_SOURCE_DIR})
  if(P_DEFINES)
    target_compile_definitions(${P_NAME} PRIVATE ${P_DEFINES})
  endif()
  target_link_libraries(${P_NAME} PRIVATE platform)
  ni_add_bundle(TARGET ${P_NAME} NAME ${P_NAME} IDENTIFIER ${P_IDENTIFIER} OUTPUT_DIR ${NI_BUNDLE_DIR}
                FACTORY_UUID ${P_FACTORY_UUID} FACTORY_FUNCTION PrintOutputPluginFactory
                PLUGIN_TYPE BDB091F4-E57F-11D3-B5CC-0050E4603277
                RESOURCE_FILES ${ni_panel_res_out}/Localizable.strings RESOURCES ${NI_PANEL_RESOURCES})
endfunction()
