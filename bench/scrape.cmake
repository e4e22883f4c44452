# End-to-end scrape cost: the floor (every kernel file one scrape reads,
# opened, read and closed) and the benchmark that scrapes a running korvane
# and compares its CPU time per scrape with the floor's. See bench/README.md.
add_library(korvane_scrape_files STATIC ${CMAKE_CURRENT_LIST_DIR}/scrape_files.cc)
target_include_directories(korvane_scrape_files PUBLIC ${PROJECT_SOURCE_DIR})
pkg_check_modules(LIBURING REQUIRED IMPORTED_TARGET liburing)
target_link_libraries(korvane_scrape_files PRIVATE korvane::base PkgConfig::LIBURING)
korvane_enable_warnings(korvane_scrape_files)

add_executable(scrape_floor ${CMAKE_CURRENT_LIST_DIR}/scrape_floor.cc)
target_link_libraries(scrape_floor PRIVATE korvane_scrape_files)
korvane_enable_warnings(scrape_floor)

add_executable(scrape_bench ${CMAKE_CURRENT_LIST_DIR}/scrape_bench.cc)
target_link_libraries(scrape_bench PRIVATE korvane_scrape_files korvane::test_helpers Threads::Threads)
korvane_enable_warnings(scrape_bench)
# The benchmark runs the server binary next to it in the build tree.
add_dependencies(scrape_bench korvane)
