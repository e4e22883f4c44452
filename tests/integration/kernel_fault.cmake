# build/korvane meeting missing, unreadable, garbage and huge kernel files in
# a private mount namespace (root only; skipped otherwise). Each case has its
# own port and namespace, so the cases may run side by side.
if(TARGET korvane_http)
  korvane_add_binary_test(kernel_fault_test ${CMAKE_CURRENT_LIST_DIR}/kernel_fault_test.cc TIMEOUT 60)
endif()
