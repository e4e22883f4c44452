# The built korvane(8) page against groff, the program's help and a live
# scrape of the running program.
if(KORVANE_BUILD_TESTS AND TARGET korvane_http AND TARGET korvane_man)
  add_executable(man_page_test ${CMAKE_CURRENT_LIST_DIR}/man_page_test.cc)
  target_link_libraries(man_page_test PRIVATE korvane::http korvane::test_helpers Boost::headers
                        yaml-cpp GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(man_page_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}" KORVANE_VERSION="${KORVANE_VERSION}"
    KORVANE_MAN_PAGE="${KORVANE_MAN_PAGE}")
  add_dependencies(man_page_test korvane korvane_man)
  korvane_enable_warnings(man_page_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(man_page_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(man_page_test DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 120 RESOURCE_LOCK korvane_service_port)
endif()
