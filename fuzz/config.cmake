# Command line, configuration file and byte sizes.
korvane_add_fuzzer(flags flags_fuzz.cc korvane::cli)
korvane_add_fuzzer(numbers numbers_fuzz.cc korvane::cli)
korvane_add_fuzzer(byte_size byte_size_fuzz.cc korvane::logging)
korvane_add_fuzzer(yaml_config yaml_config_fuzz.cc korvane::config)
