# build/korvane through broken output pipes, a stop with a scrape stuck in a
# kernel read, and port 0. Each test takes free ports of its own.
if(KORVANE_BUILD_TESTS AND TARGET korvane_http)
  add_executable(lifecycle_integration_test ${CMAKE_CURRENT_LIST_DIR}/lifecycle_test.cc)
  target_link_libraries(lifecycle_integration_test PRIVATE korvane::http korvane::test_helpers Boost::headers
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(lifecycle_integration_test PRIVATE
    KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}" KORVANE_VERSION="${KORVANE_VERSION}")
  add_dependencies(lifecycle_integration_test korvane)
  korvane_enable_warnings(lifecycle_integration_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(lifecycle_integration_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(lifecycle_integration_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
