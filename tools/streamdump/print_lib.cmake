# The print-stream decoder as a library of its own, so that tests can rebuild pages from a stream and compare
# them with what the core produced. Included by the streamdump tool (and by the tests when the tool is absent).
if(NOT TARGET streamdump_print)
  find_package(PNG REQUIRED)
  add_library(streamdump_print STATIC
    ${CMAKE_CURRENT_LIST_DIR}/print_decode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/print_png.cpp)
  target_include_directories(streamdump_print PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(streamdump_print PUBLIC PNG::PNG)
endif()
