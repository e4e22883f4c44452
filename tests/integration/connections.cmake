# build/korvane with a low descriptor limit against thousands of clients that
# connect and send nothing or half a request: a scrape is still answered and
# a stop still ends the process in time.
if(TARGET korvane_http)
  korvane_add_binary_test(connections_integration_test
                          ${CMAKE_CURRENT_LIST_DIR}/connections_test.cc TIMEOUT 60)
endif()
