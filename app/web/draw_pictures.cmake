# Draws the site's pictures with the recorder of a native build tree, once that tree has brought
# its recorder up to date: the singer as the installed app's icons (one with room around the singer
# for launchers that cut icons to a circle or another shape), the smallest also the favicon, as a
# browser fetches that one for the manifest on every visit anyway; and the scene for link
# previews. Each is then stored smaller with no change to a pixel, as they are sent often. Pictures
# newer than the recorder are left as they are, so the rest of the site is not finished again.
#
#   cmake -DNATIVE_BUILD=dir -DSITE_DIR=dir -DOPTIPNG=path -DRECORDER_SCRIPT=recorder.cmake
#         -P draw_pictures.cmake
cmake_minimum_required(VERSION 3.25)

include(${RECORDER_SCRIPT})
# recorder.cmake leaves the recorder's file in `recorder`.
# Each picture: its name in the site, then the recorder's options that draw it there.
set(pictures
  "icon-192.png|--icon @ --icon-size 192"
  "images/icon-512.png|--icon @ --icon-size 512"
  "images/icon-maskable-512.png|--icon @ --icon-size 512 --icon-maskable"
  "images/preview.png|--png @ --png-size 1280x960")
set(stale FALSE)
foreach(picture IN LISTS pictures)
  string(REGEX REPLACE "\\|.*" "" name "${picture}")
  if(NOT EXISTS ${SITE_DIR}/${name} OR ${recorder} IS_NEWER_THAN ${SITE_DIR}/${name})
    set(stale TRUE)
  endif()
endforeach()
if(NOT stale)
  return()
endif()
file(MAKE_DIRECTORY ${SITE_DIR}/images)
set(drawn "")
foreach(picture IN LISTS pictures)
  string(REGEX REPLACE "\\|.*" "" name "${picture}")
  string(REGEX REPLACE "^[^|]*\\|" "" options "${picture}")
  separate_arguments(args UNIX_COMMAND "${options}")
  list(TRANSFORM args REPLACE "^@$" "${SITE_DIR}/${name}")
  execute_process(COMMAND ${recorder} ${args} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The recorder could not draw ${name}")
  endif()
  list(APPEND drawn ${SITE_DIR}/${name})
endforeach()
execute_process(COMMAND ${OPTIPNG} -quiet -o2 -strip all ${drawn} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "optipng could not store the site's pictures smaller")
endif()
