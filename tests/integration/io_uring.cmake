# build/korvane where io_uring is refused (a seccomp filter installed by the
# refuse_io_uring launcher) or switched off: the same families and series as
# with io_uring, and the start's log line names the reader in use.
if(TARGET korvane_http)
  add_executable(refuse_io_uring ${CMAKE_CURRENT_LIST_DIR}/refuse_io_uring.cc)
  korvane_enable_warnings(refuse_io_uring)
  korvane_add_binary_test(io_uring_test ${CMAKE_CURRENT_LIST_DIR}/io_uring_test.cc TIMEOUT 60)
  target_compile_definitions(io_uring_test PRIVATE
    REFUSE_IO_URING="$<TARGET_FILE:refuse_io_uring>")
  add_dependencies(io_uring_test refuse_io_uring)
endif()
