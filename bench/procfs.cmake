# Read cost against parse cost of every /proc file the collectors read.
add_executable(procfs_bench ${CMAKE_CURRENT_LIST_DIR}/procfs_bench.cc)
target_link_libraries(procfs_bench PRIVATE korvane::collectors korvane::procfs benchmark::benchmark)
korvane_enable_warnings(procfs_bench)
# The benchmark replaces the global operator new/delete with malloc/free to
# count allocations; g++ takes the pair for a mismatch once it inlines them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(procfs_bench PRIVATE -Wno-mismatched-new-delete)
endif()
