# The mount table of /proc/<pid>/mountinfo.
korvane_add_fuzzer(mountinfo_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/mountinfo_fuzz.cc DEPS korvane::procfs)
