korvane_add_fuzzer(negotiate_fuzz
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/negotiate_fuzz.cc
                           ${PROJECT_SOURCE_DIR}/src/expfmt/negotiate.cc)
