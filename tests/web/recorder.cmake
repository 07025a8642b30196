# Brings the native recorder the browser tests compare the page with up to date in its build
# tree, so they never read the files of a recorder older than its sources; fails, saying what to
# do, when that tree or its recorder is missing.
#
# Usage: cmake -DNATIVE_BUILD=DIR -P recorder.cmake
set(how "configure a native build there (cmake --preset release), or set LILYPADS_NATIVE_BUILD \
in the web build to one")
if(NOT EXISTS ${NATIVE_BUILD}/CMakeCache.txt)
  message(FATAL_ERROR "No native build in ${NATIVE_BUILD} for the browser tests' recorder: ${how}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${NATIVE_BUILD} --target lilypads-record
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Building the recorder in ${NATIVE_BUILD} failed")
endif()
set(location ${NATIVE_BUILD}/lilypads-record.location)
if(NOT EXISTS ${location})
  message(FATAL_ERROR "${NATIVE_BUILD} does not name its recorder (${location}): reconfigure it")
endif()
file(STRINGS ${location} recorder LIMIT_COUNT 1)
if(NOT EXISTS "${recorder}")
  message(FATAL_ERROR "The recorder ${recorder} is missing after its build")
endif()
message(STATUS "The browser tests compare the page with ${recorder}")
