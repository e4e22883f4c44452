# The web configuration file (TLS, headers, basic-authentication users).
korvane_add_fuzzer(web_config_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_config_fuzz.cc DEPS korvane::web)
