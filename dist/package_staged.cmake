# Run by CPack once it has staged the install tree and before it makes the package. It adds the
# files only the package holds, strips the binaries as Debian's dh_strip does, then finds the
# package's dependencies with dpkg-shlibdeps on them. What the programs link is Depends. What
# only the video module links (the FFmpeg libraries) is Recommends: the recorder loads the module
# only for --video, so everything else works without them, and apt installs recommended packages
# unless told not to.

# CPack's archives take the time of every entry from SOURCE_DATE_EPOCH where it is set.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_LILYPADS_SOURCE_DATE_EPOCH})

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(programs)
foreach(program ${CPACK_LILYPADS_PROGRAMS})
  list(APPEND programs ${root}/${program})
endforeach()
set(module ${root}/${CPACK_LILYPADS_VIDEO_MODULE})

# The Debian package's own files: its changelog and lintian's overrides, as Debian has them.
foreach(pair ${CPACK_LILYPADS_DEBIAN_FILES})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 destination)
  cmake_path(GET destination PARENT_PATH directory)
  file(MAKE_DIRECTORY ${root}/${directory})
  # The folders made here are rwxr-xr-x as Debian has them, whatever the umask of whoever builds.
  while(directory)
    file(CHMOD ${root}/${directory} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    cmake_path(GET directory PARENT_PATH directory)
  endwhile()
  file(COPY_FILE ${source} ${root}/${destination} ONLY_IF_DIFFERENT)
  file(CHMOD ${root}/${destination} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "${ARGN}: ${status}\n${said}")
  endif()
endfunction()

# No debugging symbols and none of the compiler's notes; the module also loses the symbols that
# nothing links against.
set(strip strip --remove-section=.comment --remove-section=.note)
run(${strip} ${programs})
run(${strip} --strip-unneeded ${module})

# dpkg-shlibdeps reads a debian/control in its working directory, and finds the package's root by
# the DEBIAN directory above the binaries.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/debian/control "")
file(MAKE_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/DEBIAN)
set(arguments -O)
foreach(program ${programs})
  list(APPEND arguments -e${program})
endforeach()
list(APPEND arguments -dRecommends -e${module})
execute_process(COMMAND dpkg-shlibdeps ${arguments}
  WORKING_DIRECTORY ${work}
  RESULT_VARIABLE status OUTPUT_VARIABLE substvars ERROR_VARIABLE said)
file(REMOVE_RECURSE ${work} ${CPACK_TEMPORARY_DIRECTORY}/DEBIAN)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "dpkg-shlibdeps ${arguments}: ${status}\n${said}")
endif()

if(NOT substvars MATCHES "(^|\n)shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies: ${substvars}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_2}")
if(substvars MATCHES "(^|\n)shlibs:Recommends=([^\n]+)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${CMAKE_MATCH_2}")
endif()
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
message(STATUS "Recommends: ${CPACK_DEBIAN_PACKAGE_RECOMMENDS}")
