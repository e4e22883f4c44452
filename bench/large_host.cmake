# A 512-CPU fixture host: gather + encode per sample, and whole scrapes with
# files reopened or kept. See bench/README.md.
add_executable(large_host_bench ${CMAKE_CURRENT_LIST_DIR}/large_host_bench.cc)
target_link_libraries(large_host_bench PRIVATE korvane::collectors korvane::expfmt korvane::procfs fmt::fmt)
target_include_directories(large_host_bench PRIVATE ${PROJECT_SOURCE_DIR})
korvane_enable_warnings(large_host_bench)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(large_host_bench PRIVATE -Wno-mismatched-new-delete)
endif()
