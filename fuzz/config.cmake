# Command line, configuration file and byte sizes.
korvane_add_fuzzer(flags_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/flags_fuzz.cc DEPS korvane::cli)
korvane_add_fuzzer(numbers_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/numbers_fuzz.cc DEPS korvane::base)
korvane_add_fuzzer(byte_size_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/byte_size_fuzz.cc DEPS korvane::logging)
korvane_add_fuzzer(yaml_config_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/yaml_config_fuzz.cc DEPS korvane::config)
