# build/korvane reading its kernel files under other roots (flags and keys),
# as in a container. It listens on a port of its own configuration file only.
if(KORVANE_BUILD_TESTS AND TARGET korvane_http)
  add_executable(roots_integration_test ${CMAKE_CURRENT_LIST_DIR}/roots_test.cc)
  target_link_libraries(roots_integration_test PRIVATE korvane::http korvane::test_helpers Boost::headers
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(roots_integration_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KORVANE_VERSION="${KORVANE_VERSION}")
  add_dependencies(roots_integration_test korvane)
  korvane_enable_warnings(roots_integration_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(roots_integration_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(roots_integration_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
