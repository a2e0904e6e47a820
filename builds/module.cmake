# How printer modules are put together: a module is the host side (printmodule/) plus exactly one rendering core
# (cores/<core>/), both compiled for one variant of that core, plus the deliverable's own identity and resources.
#
# 1. A core registers itself once, from cores/<core>/CMakeLists.txt:
#
#      ni_add_core(<core>
#        SOURCES <the core's sources>
#        COMMON <units of cores/common it takes, e.g. compress sendbuf extent bandmem winparam muldiv modecmd>
#        [TABLESET_SOURCES <its sources that depend on the table set>]
#        [CONFIGURE <function>] [HEADS <default>] [MODELSET <default>])
#
#    CONFIGURE names a function called as <function>(<core library> <heads> <modelset> <tableset>) for every core
#    library built (values empty where a variant leaves them open); it sets the core's compile definitions (PUBLIC:
#    the host side reads the same records) and links its table libraries. TABLESET_SOURCES are compiled again into a
#    module whose TABLESET differs from the core library's, with the same function called on the module (PRIVATE
#    definitions only are expected there), so a table set costs one file, not a second core. HEADS and MODELSET
#    name the core's own defaults: a variant that asks for them is the default variant.
#
# 2. ni_core_variant(<out-var> CORE <core> [HEADS <n>] [MODELSET <n>] [TRANSPORT usb|appletalk]) makes, once per
#    distinct variant, the core library and the host library compiled against it, and returns the host library's
#    name (it links the core). The variant without HEADS, MODELSET and with the USB transport is named
#    printmodule_<core> and <core>_core; the tests of a core link those.
#
# 3. A deliverable is one call, in builds/deliverables/<name>.cmake:
#
#      ni_add_printer_module(NAME <deliverable> FACTORY_UUID <uuid> CORE <core>
#                            [HEADS <n>] [MODELSET <n>] [TABLESET <n>] [TRANSPORT usb|appletalk]
#                            [DEFINES ...] [SOURCES ...] [RESOURCE_FILES ...] [RESOURCES ...])
#
#    DEFINES and SOURCES are the deliverable's own (compiled into the module; objects there take precedence over the
#    libraries'). The module exports only NVPMPluginFactory and is bundled into ${NI_BUNDLE_DIR}.

find_package(Threads REQUIRED)

function(ni_add_core core)
  cmake_parse_arguments(C "" "CONFIGURE;HEADS;MODELSET" "SOURCES;COMMON;TABLESET_SOURCES" ${ARGN})
  set(common)
  foreach(unit ${C_COMMON})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/cores/common/${unit}.cpp)
      message(FATAL_ERROR "core ${core}: cores/common has no unit ${unit}")
    endif()
    list(APPEND common ${CMAKE_SOURCE_DIR}/cores/common/${unit}.cpp)
  endforeach()
  set_property(GLOBAL PROPERTY NI_CORE_${core}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY NI_CORE_${core}_SOURCES ${C_SOURCES} ${common})
  set_property(GLOBAL PROPERTY NI_CORE_${core}_TABLESET_SOURCES ${C_TABLESET_SOURCES})
  set_property(GLOBAL PROPERTY NI_CORE_${core}_CONFIGURE "${C_CONFIGURE}")
  set_property(GLOBAL PROPERTY NI_CORE_${core}_HEADS "${C_HEADS}")
  set_property(GLOBAL PROPERTY NI_CORE_${core}_MODELSET "${C_MODELSET}")
  set_property(GLOBAL APPEND PROPERTY NI_CORES ${core})
endfunction()

function(ni_core_variant out)
  cmake_parse_arguments(V "" "CORE;HEADS;MODELSET;TRANSPORT" "" ${ARGN})
  get_property(dir GLOBAL PROPERTY NI_CORE_${V_CORE}_DIR)
  if(NOT dir)
    message(FATAL_ERROR "no core ${V_CORE} (cores/${V_CORE}/CMakeLists.txt calls ni_add_core)")
  endif()
  if(NOT V_TRANSPORT)
    set(V_TRANSPORT usb)
  endif()
  if(NOT V_TRANSPORT MATCHES "^(usb|appletalk)$")
    message(FATAL_ERROR "TRANSPORT must be usb or appletalk, not ${V_TRANSPORT}")
  endif()
  get_property(default_heads GLOBAL PROPERTY NI_CORE_${V_CORE}_HEADS)
  get_property(default_modelset GLOBAL PROPERTY NI_CORE_${V_CORE}_MODELSET)
  if(V_HEADS AND V_HEADS STREQUAL default_heads)
    set(V_HEADS "")
  endif()
  if(V_MODELSET AND V_MODELSET STREQUAL default_modelset)
    set(V_MODELSET "")
  endif()
  set(key ${V_CORE})
  if(V_HEADS)
    string(APPEND key _h${V_HEADS})
  endif()
  if(V_MODELSET)
    string(APPEND key _m${V_MODELSET})
  endif()
  # The core is compiled once per layout (heads, model set); the transport is the host side's business, so the
  # AppleTalk variant archives the same objects again rather than compiling them again.
  set(objs_lib ni_objs_${key})
  if(V_TRANSPORT STREQUAL appletalk)
    string(APPEND key _at)
  endif()
  if(key STREQUAL V_CORE)
    set(core_lib ${V_CORE}_core)
  else()
    set(core_lib core_${key})
  endif()
  set(host_lib printmodule_${key})
  set(${out} ${host_lib} PARENT_SCOPE)
  if(TARGET ${host_lib})
    return()
  endif()

  get_property(sources GLOBAL PROPERTY NI_CORE_${V_CORE}_SOURCES)
  get_property(configure GLOBAL PROPERTY NI_CORE_${V_CORE}_CONFIGURE)
  get_property(host_sources GLOBAL PROPERTY NI_HOST_SOURCES)

  # The core, against its own records and the host's services (HostServices.h).
  if(NOT TARGET ${objs_lib})
    add_library(${objs_lib} OBJECT ${sources})
    target_include_directories(${objs_lib} PUBLIC ${dir} ${CMAKE_SOURCE_DIR}/cores/common ${CMAKE_SOURCE_DIR}/printmodule)
    target_link_libraries(${objs_lib} PUBLIC platform)
    if(configure)
      cmake_language(CALL ${configure} ${objs_lib} "${V_HEADS}" "${V_MODELSET}" "")
    endif()
  endif()
  add_library(${core_lib} STATIC)
  target_link_libraries(${core_lib} PUBLIC ${objs_lib})

  # The host side, compiled against the same records (CoreEntry.h); the two call each other (engine -> Colordump,
  # core -> pswrite), so each links the other.
  add_library(${host_lib} STATIC ${host_sources})
  target_link_libraries(${host_lib} PUBLIC ${core_lib} platform Threads::Threads)
  if(V_TRANSPORT STREQUAL appletalk)
    target_compile_definitions(${host_lib} PUBLIC NI_TRANSPORT_APPLETALK=1)
  endif()
  target_link_libraries(${core_lib} PUBLIC ${host_lib})
endfunction()

function(ni_add_printer_module)
  cmake_parse_arguments(M "" "NAME;FACTORY_UUID;CORE;HEADS;MODELSET;TABLESET;TRANSPORT"
                        "DEFINES;SOURCES;RESOURCE_FILES;RESOURCES" ${ARGN})
  foreach(arg NAME FACTORY_UUID CORE)
    if(NOT M_${arg})
      message(FATAL_ERROR "ni_add_printer_module: ${arg} is required")
    endif()
  endforeach()
  ni_core_variant(host_lib CORE ${M_CORE} HEADS "${M_HEADS}" MODELSET "${M_MODELSET}" TRANSPORT "${M_TRANSPORT}")

  set(sources ${M_SOURCES})
  if(M_TABLESET)
    get_property(tableset_sources GLOBAL PROPERTY NI_CORE_${M_CORE}_TABLESET_SOURCES)
    list(APPEND sources ${tableset_sources})
  endif()
  add_library(${M_NAME} MODULE ${sources})
  ni_add_build_identity(TARGET ${M_NAME} NAME ${M_NAME} FACTORY_UUID ${M_FACTORY_UUID})
  target_link_libraries(${M_NAME} PRIVATE ${host_lib} platform)
  if(M_DEFINES)
    target_compile_definitions(${M_NAME} PRIVATE ${M_DEFINES})
  endif()
  if(M_TABLESET)
    get_property(configure GLOBAL PROPERTY NI_CORE_${M_CORE}_CONFIGURE)
    if(configure)
      cmake_language(CALL ${configure} ${M_NAME} "" "" "${M_TABLESET}")
    endif()
  endif()
  ni_add_bundle(TARGET ${M_NAME} NAME ${M_NAME} OUTPUT_DIR ${NI_BUNDLE_DIR} FACTORY_UUID ${M_FACTORY_UUID}
                RESOURCE_FILES ${NI_PM_RESOURCE_FILES} ${M_RESOURCE_FILES} RESOURCES ${NI_PM_RESOURCES} ${M_RESOURCES})
endfunction()
