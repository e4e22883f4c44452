# The reader of operators' text files, with the text encoder for its round trip.
korvane_add_fuzzer(textfile_parser_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/textfile_parser_fuzz.cc
                   DEPS korvane::collectors korvane::expfmt)
