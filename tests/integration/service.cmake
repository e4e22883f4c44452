# Binary tests of build/korvane and its real peers (Prometheus, Chromium).
# They share the service's default port while the binary takes no other
# address, so they hold one lock and run one at a time.
if(TARGET korvane_http)
  korvane_add_binary_test(service_integration_test ${CMAKE_CURRENT_LIST_DIR}/service_test.cc
                          TIMEOUT 180 LOCK korvane_service_port)
endif()
