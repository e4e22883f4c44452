# The textfile collector's cost per scrape, for a whole-process timer.
add_executable(textfile_bench ${CMAKE_CURRENT_LIST_DIR}/textfile_bench.cc)
target_link_libraries(textfile_bench PRIVATE korvane::collectors korvane::metrics)
korvane_enable_warnings(textfile_bench)
