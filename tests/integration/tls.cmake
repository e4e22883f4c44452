# build/korvane behind its web configuration: TLS, client certificates and
# basic authentication, with curl, openssl and a Prometheus server as peers.
# Certificates are made at test time; every port is a free loopback one.
if(KORVANE_BUILD_TESTS AND TARGET korvane_http)
  add_executable(tls_integration_test ${CMAKE_CURRENT_LIST_DIR}/tls_test.cc)
  target_link_libraries(tls_integration_test PRIVATE korvane::http korvane::test_helpers Boost::headers
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(tls_integration_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KORVANE_VERSION="${KORVANE_VERSION}")
  add_dependencies(tls_integration_test korvane)
  korvane_enable_warnings(tls_integration_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(tls_integration_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(tls_integration_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 180)
endif()
