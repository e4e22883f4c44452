# The parser of /proc/pressure.
korvane_add_fuzzer(proc_pressure_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_pressure_fuzz.cc DEPS korvane::procfs)
