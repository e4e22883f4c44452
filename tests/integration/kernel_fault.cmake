# build/korvane meeting missing, unreadable, garbage and huge kernel files in
# a private mount namespace (root only; skipped otherwise). Each case has its
# own port and namespace, so the cases may run side by side.
if(KORVANE_BUILD_TESTS AND TARGET korvane_http)
  add_executable(kernel_fault_test ${CMAKE_CURRENT_LIST_DIR}/kernel_fault_test.cc)
  target_link_libraries(kernel_fault_test PRIVATE korvane::http korvane::test_helpers Boost::headers
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(kernel_fault_test PRIVATE
    KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}" KORVANE_VERSION="${KORVANE_VERSION}")
  add_dependencies(kernel_fault_test korvane)
  korvane_enable_warnings(kernel_fault_test)
  if(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(kernel_fault_test PRIVATE -Wno-tsan)  # Asio's fences
  endif()
  gtest_discover_tests(kernel_fault_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
endif()
