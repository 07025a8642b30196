# The native build asks only for what it builds, and names the Debian package of what is missing:
# fresh configures of the source tree, each with some packages hidden from CMake's search, in a
# scratch directory removed afterwards.
#
#   cmake -DSOURCE_DIR=dir -DGENERATOR=name -DCXX_COMPILER=path -P configure_needs.cmake
cmake_minimum_required(VERSION 3.25)

string(RANDOM LENGTH 12 tag)
if(DEFINED ENV{TMPDIR})
  set(scratch $ENV{TMPDIR}/lilypads-configure-${tag})
else()
  set(scratch /tmp/lilypads-configure-${tag})
endif()
file(MAKE_DIRECTORY ${scratch})

set(programs_only "-DLILYPADS_BUILD_TESTS=OFF -DLILYPADS_BUILD_BENCH=OFF")
# Each case: its name, whether the configure succeeds, a text its output must hold ("" for none),
# and its options (separated by spaces), separated by |.
set(cases
  "programs without the test and benchmark libraries|ok||${programs_only} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
  "the tests without GoogleTest|fails|GTest|-DLILYPADS_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
  "no CLI11|fails|install libcli11-dev|${programs_only} -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON"
  "no libpng|fails|install libpng-dev|${programs_only} -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  list(GET fields 2 text)
  list(GET fields 3 options)
  separate_arguments(options UNIX_COMMAND "${options}")
  math(EXPR index "${index} + 1")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${scratch}/${index} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release ${options}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    set(outcome ok)
  else()
    set(outcome fails)
  endif()
  string(REPLACE "\n" " " flat "${out}")
  if(NOT outcome STREQUAL expected)
    string(APPEND failures "${name}: the configure ${outcome}, expected ${expected}:\n${out}\n")
  elseif(NOT text STREQUAL "" AND NOT flat MATCHES "${text}")
    string(APPEND failures "${name}: the output does not say '${text}':\n${out}\n")
  else()
    message(STATUS "${name}: ${outcome}")
  endif()
endforeach()

file(REMOVE_RECURSE ${scratch})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
