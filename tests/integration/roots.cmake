# build/korvane reading its kernel files under other roots (flags and keys),
# as in a container. It listens on a port of its own configuration file only.
if(TARGET korvane_http)
  korvane_add_binary_test(roots_integration_test ${CMAKE_CURRENT_LIST_DIR}/roots_test.cc TIMEOUT 120)
endif()
