# The install_tree test: installs the build into a fresh prefix and checks the tree there. The
# files that belong and no others; icons of their sizes; a desktop entry that validates and names
# the installed program and icon; manual pages gzipped as Debian has them (at the highest level,
# without name or time stamp), that format without a warning, carry the version and document every
# option the programs list; an installed recorder that runs, and finds its video module. The
# prefix is removed again when all is well, and left to look at when something is not.
# Called with BUILD_DIR, PREFIX, WITH_DESKTOP (1 when the desktop program is built), ICON_SIZES
# (comma-separated), VIDEO_MODULE (the module's path in the prefix; empty where the recorder is
# built without video) and METAINFO_FILE (the AppStream metadata's file name).

cmake_minimum_required(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "install_tree: ${message}")
endfunction()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  fail("cmake --install failed (${status})")
endif()

string(REPLACE "," ";" icon_sizes "${ICON_SIZES}")
set(expected
  bin/lilypads-record
  ${VIDEO_MODULE}
  share/applications/lilypads.desktop
  share/doc/lilypads/copyright
  share/man/man1/lilypads-record.1.gz
  share/man/man6/lilypads.6.gz
  share/metainfo/${METAINFO_FILE})
if(WITH_DESKTOP)
  list(APPEND expected bin/lilypads)
endif()
foreach(size ${icon_sizes})
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/lilypads.png)
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  fail("installed\n  ${installed}\nexpected\n  ${expected}")
endif()

# Each icon a square RGB PNG of its directory's size: the signature, then IHDR's width, height,
# bit depth 8 and colour type 2.
foreach(size ${icon_sizes})
  set(icon ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/lilypads.png)
  file(READ ${icon} header HEX LIMIT 26)
  math(EXPR size_hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${size_hex}" 2 -1 digits)
  string(LENGTH "${digits}" length)
  math(EXPR padding "8 - ${length}")
  string(REPEAT "0" ${padding} zeros)
  set(side "${zeros}${digits}")
  set(wanted "89504e470d0a1a0a0000000d49484452${side}${side}0802")
  if(NOT header STREQUAL wanted)
    fail("${icon} is not a ${size}x${size} RGB PNG: ${header}")
  endif()
endforeach()

set(entry ${PREFIX}/share/applications/lilypads.desktop)
file(STRINGS ${entry} lines)
foreach(line "Exec=lilypads" "Icon=lilypads" "Type=Application")
  if(NOT line IN_LIST lines)
    fail("the desktop entry lacks ${line}")
  endif()
endforeach()
find_program(desktop_file_validate desktop-file-validate)
if(desktop_file_validate)
  execute_process(COMMAND ${desktop_file_validate} ${entry}
    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT said STREQUAL "")
    fail("desktop-file-validate: ${said}")
  endif()
endif()

set(recorder ${PREFIX}/bin/lilypads-record)
execute_process(COMMAND ${recorder} --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^lilypads-record ([0-9.]+)\nCopyright ")
  fail("the installed recorder's --version: ${status} ${version}")
endif()
set(version_number ${CMAKE_MATCH_1})
# The smallest, shortest video: the installed recorder loads the installed module.
if(VIDEO_MODULE)
  set(video ${PREFIX}/check.mp4)
  execute_process(COMMAND ${recorder} --video ${video} --size 320x240 --fps 1
    RESULT_VARIABLE status ERROR_VARIABLE said)
  if(EXISTS ${video})
    file(READ ${video} header HEX LIMIT 8 OFFSET 4)
    file(REMOVE ${video})
  endif()
  if(NOT status EQUAL 0 OR NOT header STREQUAL "6674797069736f6d")
    fail("the installed recorder's --video: ${status} ${said}")
  endif()
endif()
execute_process(COMMAND ${recorder} --help RESULT_VARIABLE status OUTPUT_VARIABLE usage)
if(NOT status EQUAL 0)
  fail("the installed recorder's --help: ${status}")
endif()
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${usage}")
set(desktop_options)
if(WITH_DESKTOP)
  execute_process(COMMAND ${PREFIX}/bin/lilypads --help RESULT_VARIABLE status
    OUTPUT_VARIABLE usage)
  if(NOT status EQUAL 0)
    fail("the installed lilypads --help: ${status}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z-]*" desktop_options "${usage}")
endif()

# gzip's header: the signature and deflate, no flags (so no name), a zero time, the
# highest-compression mark and Unix.
foreach(file share/man/man1/lilypads-record.1.gz share/man/man6/lilypads.6.gz)
  file(READ ${PREFIX}/${file} header HEX LIMIT 10)
  if(NOT header STREQUAL "1f8b0800000000000203")
    fail("${file} is not gzipped as with gzip -9n: ${header}")
  endif()
endforeach()

find_program(groff groff)
foreach(page man1/lilypads-record.1 man6/lilypads.6)
  set(path ${PREFIX}/share/man/${page})
  execute_process(COMMAND gzip -dc ${path}.gz OUTPUT_FILE ${path} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("gzip -dc ${page}.gz: ${status}")
  endif()
  file(READ ${path} roff)
  if(NOT roff MATCHES "^\\.TH [A-Z-]+ [16] \"[0-9-]+\" \"lilypads ${version_number}\"")
    fail("${page} does not carry version ${version_number}")
  endif()
  if(groff)
    execute_process(COMMAND ${groff} -man -ww -z ${path}
      RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT status EQUAL 0 OR NOT said STREQUAL "")
      fail("groff on ${page}: ${said}")
    endif()
  endif()
endforeach()
foreach(page_options "man1/lilypads-record.1;${options}" "man6/lilypads.6;${desktop_options}")
  list(POP_FRONT page_options page)
  file(READ ${PREFIX}/share/man/${page} roff)
  string(REPLACE "\\-" "-" plain "${roff}")
  foreach(option ${page_options})
    if(NOT plain MATCHES "${option}[^a-z-]")
      fail("${page} does not document ${option}")
    endif()
  endforeach()
endforeach()
list(LENGTH options option_count)
message(STATUS "install_tree: ${PREFIX} held the expected tree; ${option_count} options documented")
file(REMOVE_RECURSE ${PREFIX})
