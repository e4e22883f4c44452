# The file-system collector against real mounts, in a mount namespace of the
# test's own (root only; skipped otherwise): tmpfs mounts of known sizes, a
# FUSE file system whose statfs hangs on command (hang_fuse), a small
# program that scrapes once and ends with a call still asleep
# (filesystem_probe), and build/korvane itself.
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(hang_fuse ${CMAKE_CURRENT_LIST_DIR}/hang_fuse.cc)
target_link_libraries(hang_fuse PRIVATE PkgConfig::FUSE3 Threads::Threads)
korvane_enable_warnings(hang_fuse)
# A peer of the tests, not code under test: sanitizers would only report
# libfuse's own way of ending its threads at the unmount.
target_compile_options(hang_fuse PRIVATE -fno-sanitize=all)
target_link_options(hang_fuse PRIVATE -fno-sanitize=all)

add_executable(filesystem_probe ${CMAKE_CURRENT_LIST_DIR}/filesystem_probe.cc)
target_link_libraries(filesystem_probe PRIVATE korvane::collectors)
korvane_enable_warnings(filesystem_probe)

add_executable(filesystem_mounts_test ${CMAKE_CURRENT_LIST_DIR}/filesystem_mounts_test.cc)
# korvane::app for the service's stop deadline, the HTTP client for the test
# that runs build/korvane itself.
target_link_libraries(filesystem_mounts_test PRIVATE korvane::collectors korvane::app
                      korvane::http_test_client korvane::test_helpers Boost::headers fmt::fmt
                      GTest::gtest GTest::gmock)
target_compile_definitions(filesystem_mounts_test PRIVATE
  KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
  KORVANE_VERSION="${KORVANE_VERSION}" HANG_FUSE="$<TARGET_FILE:hang_fuse>"
  FILESYSTEM_PROBE="$<TARGET_FILE:filesystem_probe>")
add_dependencies(filesystem_mounts_test hang_fuse filesystem_probe korvane)
korvane_enable_warnings(filesystem_mounts_test)
korvane_test_code(filesystem_mounts_test)
gtest_discover_tests(filesystem_mounts_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                     DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
