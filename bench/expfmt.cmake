# Gather and encode a scrape-shaped set of samples in each format and
# compression; reports time and heap allocations per sample.
if(TARGET korvane_expfmt)
  add_executable(expfmt_bench ${CMAKE_CURRENT_LIST_DIR}/expfmt_bench.cc)
  target_link_libraries(expfmt_bench PRIVATE korvane::expfmt benchmark::benchmark)
  target_include_directories(expfmt_bench PRIVATE ${PROJECT_SOURCE_DIR})
  korvane_enable_warnings(expfmt_bench)
endif()
