# Binary tests of build/korvane and its real peers (Prometheus, Chromium).
# They share the service's default port while the binary takes no other
# address, so they hold one lock and run one at a time.
if(KORVANE_BUILD_TESTS AND TARGET korvane_http)
  add_executable(service_integration_test ${CMAKE_CURRENT_LIST_DIR}/service_test.cc)
  target_link_libraries(service_integration_test PRIVATE korvane::http korvane::test_helpers Boost::headers
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(service_integration_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KORVANE_VERSION="${KORVANE_VERSION}")
  add_dependencies(service_integration_test korvane)
  korvane_enable_warnings(service_integration_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(service_integration_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(service_integration_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 180 RESOURCE_LOCK korvane_service_port)
endif()
