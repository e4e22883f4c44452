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
if(TARGET korvane_http)
  korvane_add_binary_test(prometheus_rules_test ${CMAKE_CURRENT_LIST_DIR}/prometheus_rules_test.cc
                          TIMEOUT 180 LOCK korvane_service_port WITH yaml-cpp)
endif()
