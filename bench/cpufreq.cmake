# The cpufreq reading of 64 fake CPUs, one CPU at a time against the pool.
add_executable(cpufreq_bench ${CMAKE_CURRENT_LIST_DIR}/cpufreq_bench.cc)
target_link_libraries(cpufreq_bench PRIVATE korvane::procfs benchmark::benchmark)
korvane_enable_warnings(cpufreq_bench)
