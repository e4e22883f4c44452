# The kernel-file parsers of procfs/ and collectors/.
korvane_add_fuzzer(proc_stat_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_stat_fuzz.cc DEPS korvane::procfs)
korvane_add_fuzzer(proc_meminfo_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_meminfo_fuzz.cc DEPS korvane::procfs)
korvane_add_fuzzer(proc_buddyinfo_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_buddyinfo_fuzz.cc DEPS korvane::procfs)
korvane_add_fuzzer(cpu_list_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_list_fuzz.cc DEPS korvane::procfs)
korvane_add_fuzzer(proc_numbers_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_numbers_fuzz.cc DEPS korvane::base)
korvane_add_fuzzer(proc_loadavg_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_loadavg_fuzz.cc DEPS korvane::collectors)
korvane_add_fuzzer(proc_vmstat_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_vmstat_fuzz.cc DEPS korvane::collectors)
korvane_add_fuzzer(proc_self_stat_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_self_stat_fuzz.cc DEPS korvane::procfs)
