# build/korvane through broken output pipes, a stop with a scrape stuck in a
# kernel read, and port 0. Each test takes free ports of its own.
if(TARGET korvane_http)
  korvane_add_binary_test(lifecycle_integration_test ${CMAKE_CURRENT_LIST_DIR}/lifecycle_test.cc
                          TIMEOUT 120)
endif()
