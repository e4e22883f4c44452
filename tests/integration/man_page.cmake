# The built korvane(8) page against groff, the program's help and a live
# scrape of the running program.
if(TARGET korvane_http AND TARGET korvane_man)
  korvane_add_binary_test(man_page_test ${CMAKE_CURRENT_LIST_DIR}/man_page_test.cc
                          TIMEOUT 120 LOCK korvane_service_port WITH yaml-cpp)
  target_compile_definitions(man_page_test PRIVATE KORVANE_MAN_PAGE="${KORVANE_MAN_PAGE}")
  add_dependencies(man_page_test korvane_man)
endif()
