# The built program driven from outside: command line, configuration file,
# log set-up and the stop on SIGTERM.
add_executable(command_line_test ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cc)
target_link_libraries(command_line_test PRIVATE korvane::test_helpers GTest::gtest GTest::gtest_main)
target_compile_definitions(command_line_test PRIVATE KORVANE_PROGRAM="$<TARGET_FILE:korvane>"
                                                     KORVANE_VERSION="${KORVANE_VERSION}"
                                                     KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
korvane_enable_warnings(command_line_test)
korvane_test_code(command_line_test)
add_dependencies(command_line_test korvane)
gtest_discover_tests(command_line_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
