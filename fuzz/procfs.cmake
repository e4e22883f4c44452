# The kernel-file parsers of procfs/ and collectors/.
korvane_add_fuzzer(proc_stat proc_stat_fuzz.cc korvane::procfs)
korvane_add_fuzzer(proc_meminfo proc_meminfo_fuzz.cc korvane::procfs)
korvane_add_fuzzer(proc_buddyinfo proc_buddyinfo_fuzz.cc korvane::procfs)
korvane_add_fuzzer(cpu_list cpu_list_fuzz.cc korvane::procfs)
korvane_add_fuzzer(proc_numbers proc_numbers_fuzz.cc korvane::procfs)
korvane_add_fuzzer(proc_loadavg proc_loadavg_fuzz.cc korvane::collectors)
korvane_add_fuzzer(proc_vmstat proc_vmstat_fuzz.cc korvane::collectors)
