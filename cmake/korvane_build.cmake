# Build helpers shared by every module.

function(korvane_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wconversion -Wsign-conversion)
  if(KORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  # g++ 12 reports false maybe-uninitialized warnings inside the standard
  # library (std::function in <regex>) once sanitizers change its inlining.
  if(KORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A test program's own code is compiled for the time it takes to build, not
# to run: at -O1 when the build optimises harder, at -O0 under the
# sanitizers, which still instrument it. The code under test keeps the
# build's level. -O3 buys a test's own code nothing but 20-45% more time to
# compile it, and -O1 under the sanitizers 20-37%.
function(korvane_test_code target)
  if(KORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_FLAGS_RELEASE MATCHES "-O[23s]")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

if(KORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# korvane_add_library(<module> SOURCES... [DEPS ...] [PRIVATE_DEPS ...])
# Makes korvane_<module> with the alias korvane::<module>. It exports an
# include folder of its own holding one link, <module> -> src/<module>, so
# "<module>/x.h" resolves only for targets that link korvane::<module>: an
# include of a module a target may not use fails to build. DEPS are the
# modules (and libraries) its headers need, PRIVATE_DEPS those only its
# sources need.
function(korvane_add_library module)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(korvane_${module} STATIC ${ARG_SOURCES})
  add_library(korvane::${module} ALIAS korvane_${module})
  set(include_dir ${PROJECT_BINARY_DIR}/include/${module})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${module} ${include_dir}/${module} SYMBOLIC)
  target_include_directories(korvane_${module} PUBLIC ${include_dir})
  target_link_libraries(korvane_${module} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  korvane_enable_warnings(korvane_${module})
endfunction()

# korvane_add_test(<name> SOURCES... [DEPS ...])
# One GoogleTest binary per module; the tests run with the repository root as
# working directory so that testdata/ paths are stable.
function(korvane_add_test name)
  if(NOT KORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  korvane_enable_warnings(${name}_test)
  korvane_test_code(${name}_test)
  gtest_discover_tests(${name}_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endfunction()
