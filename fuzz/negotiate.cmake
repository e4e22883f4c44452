korvane_add_fuzzer(negotiate_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/negotiate_fuzz.cc DEPS korvane::expfmt)
