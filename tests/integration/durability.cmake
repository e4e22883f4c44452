# Binary tests of build/korvane under a hostile configuration and a log file
# that is deleted, rotated or out of space.
if(KORVANE_BUILD_TESTS AND TARGET korvane_http)
  add_executable(durability_integration_test ${CMAKE_CURRENT_LIST_DIR}/durability_test.cc)
  target_link_libraries(durability_integration_test PRIVATE korvane::http korvane::test_helpers Boost::headers
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(durability_integration_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KORVANE_VERSION="${KORVANE_VERSION}")
  add_dependencies(durability_integration_test korvane)
  korvane_enable_warnings(durability_integration_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(durability_integration_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(durability_integration_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
