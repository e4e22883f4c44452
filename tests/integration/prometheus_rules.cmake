# The shipped Prometheus rules and dashboard: promtool checks and unit-tests
# the rules; a real Prometheus scraping the running program evaluates every
# rule and every dashboard query.
find_program(KORVANE_PROMTOOL promtool)
if(KORVANE_PROMTOOL)
  add_test(NAME prometheus_rules_check
           COMMAND ${KORVANE_PROMTOOL} check rules ${PROJECT_SOURCE_DIR}/packaging/prometheus/korvane-rules.yml)
  add_test(NAME prometheus_rules_unit
           COMMAND ${KORVANE_PROMTOOL} test rules korvane-rules.test.yml
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/prometheus)
endif()
if(KORVANE_BUILD_TESTS AND TARGET korvane_http)
  add_executable(prometheus_rules_test ${CMAKE_CURRENT_LIST_DIR}/prometheus_rules_test.cc)
  target_link_libraries(prometheus_rules_test PRIVATE korvane::http korvane::test_helpers
                        Boost::headers yaml-cpp GTest::gtest GTest::gtest_main)
  target_compile_definitions(prometheus_rules_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KORVANE_VERSION="${KORVANE_VERSION}")
  add_dependencies(prometheus_rules_test korvane)
  korvane_enable_warnings(prometheus_rules_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(prometheus_rules_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(prometheus_rules_test DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 180 RESOURCE_LOCK korvane_service_port)
endif()
