# The line parsers of /proc/diskstats and /proc/net/dev.
korvane_add_fuzzer(proc_diskstats_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_diskstats_fuzz.cc DEPS korvane::procfs)
korvane_add_fuzzer(proc_netdev_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_netdev_fuzz.cc DEPS korvane::procfs)
