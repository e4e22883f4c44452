# The Debian package, the install rules and the systemd unit, checked with
# dpkg-deb, systemd-analyze, strace and a namespace sandbox. A check whose tools
# are missing, or that needs root without it, is skipped. They are about the
# release build: a sanitizer's runtime makes system calls of its own.
if(NOT KORVANE_SANITIZE)
  foreach(check package unit sandbox syscalls)
    add_test(NAME PackagingTest.${check}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/packaging_test.sh ${check}
                     ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} $<TARGET_FILE:korvane>)
    set_tests_properties(PackagingTest.${check} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
  endforeach()
  # Both install into the build tree's packaging/ folder.
  set_tests_properties(PackagingTest.package PackagingTest.unit PROPERTIES RESOURCE_LOCK korvane_install)
endif()
