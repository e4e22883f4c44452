# Binary tests of build/korvane under a hostile configuration and a log file
# that is deleted, rotated or out of space.
if(TARGET korvane_http)
  korvane_add_binary_test(durability_integration_test ${CMAKE_CURRENT_LIST_DIR}/durability_test.cc
                          TIMEOUT 120)
endif()
