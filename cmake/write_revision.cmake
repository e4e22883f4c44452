# Writes the header that names the commit the binary is built from:
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P write_revision.cmake
# "unknown" outside a git checkout (a source archive) or without git. The
# file is rewritten only when its text changes, so that a build without a
# new commit recompiles nothing.
set(revision "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify --quiet HEAD
    OUTPUT_VARIABLE head
    RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(revision "${head}")
  endif()
endif()
set(text "// Written by cmake/write_revision.cmake at every build; do not edit.\n#pragma once\n#define KORVANE_REVISION \"${revision}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
