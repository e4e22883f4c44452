# build/korvane behind its web configuration: TLS, client certificates and
# basic authentication, with curl, openssl and a Prometheus server as peers.
# Certificates are made at test time; every port is a free loopback one.
if(TARGET korvane_http)
  korvane_add_binary_test(tls_integration_test ${CMAKE_CURRENT_LIST_DIR}/tls_test.cc TIMEOUT 180)
endif()
