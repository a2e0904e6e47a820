# Resources every printer module ships in its bundle: the colour-profile list, the printer icon and, in the
# resource map, the 'posx' paper lists. Sets NI_PM_RESOURCE_FILES and NI_PM_RESOURCES for ni_add_printer_module.
set(ni_pmres_dir ${CMAKE_CURRENT_LIST_DIR})
set(ni_pmres_out ${CMAKE_CURRENT_BINARY_DIR}/pm-resources)
set(ni_posx_ids 128 129 130 131 228 229 230 231)

add_executable(ni-pmres ${ni_pmres_dir}/gen_resources.cpp)

set(ni_posx_files)
set(NI_PM_RESOURCES)
foreach(id ${ni_posx_ids})
  list(APPEND ni_posx_files ${ni_pmres_out}/posx-${id}.bin)
  list(APPEND NI_PM_RESOURCES "posx:${id}:${ni_pmres_out}/posx-${id}.bin")
endforeach()
add_custom_command(OUTPUT ${ni_posx_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ni_pmres_out}
  COMMAND ni-pmres posx ${ni_pmres_dir}/papers.txt ${ni_pmres_out}
  DEPENDS ni-pmres ${ni_pmres_dir}/papers.txt VERBATIM)
add_custom_command(OUTPUT ${ni_pmres_out}/ZqOrelColor.icns
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ni_pmres_out}
  COMMAND ni-pmres icns ${ni_pmres_out}/ZqOrelColor.icns
  DEPENDS ni-pmres VERBATIM)
add_custom_target(ni_pm_resources DEPENDS ${ni_posx_files} ${ni_pmres_out}/ZqOrelColor.icns)

set(NI_PM_RESOURCE_FILES ${ni_pmres_dir}/PMColorDeviceProfiles.xml ${ni_pmres_out}/ZqOrelColor.icns)
