# Soak run of the built program (`make soak`); see bench/README.md.
add_executable(soak ${CMAKE_CURRENT_LIST_DIR}/soak.cc)
target_include_directories(soak PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(soak PRIVATE korvane::base korvane::test_helpers Threads::Threads)
korvane_enable_warnings(soak)
add_dependencies(soak korvane)
