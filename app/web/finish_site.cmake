# Finishes a laid-out site: names its version by a hash of its contents, writes the service
# worker that keeps that version for offline play, and puts a brotli (.br) and a gzip (.gz) copy
# beside every file that compresses, for servers that send precompressed files.
#
#   cmake -DSITE_DIR=dir -DWORKER_TEMPLATE=sw.js.in [-DBROTLI=path] [-DGZIP=path] -P finish_site.cmake
#
# Run again after any file in the site changes: it rewrites the worker and every compressed copy.
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${SITE_DIR}" OR NOT EXISTS "${WORKER_TEMPLATE}")
  message(FATAL_ERROR "finish_site: SITE_DIR and WORKER_TEMPLATE must name the site and the worker")
endif()
if(NOT BROTLI)
  find_program(BROTLI brotli REQUIRED)
endif()
if(NOT GZIP)
  find_program(GZIP gzip REQUIRED)
endif()

set(worker_name sw.js)
# Compressed copies and the worker itself are not the site's contents.
set(derived_regex "(\\.br|\\.gz)$|^${worker_name}$")

# Every file of the site, recursively, sorted so the hash does not depend on the file system.
file(GLOB_RECURSE all_files LIST_DIRECTORIES false RELATIVE "${SITE_DIR}" "${SITE_DIR}/*")
list(SORT all_files)
set(contents "")
set(offline_files "")
set(originals "")
foreach(name IN LISTS all_files)
  cmake_path(GET name FILENAME base)
  if(base MATCHES "${derived_regex}")
    continue()
  endif()
  list(APPEND originals "${name}")
  file(SHA256 "${SITE_DIR}/${name}" digest)
  string(APPEND contents "${name} ${digest}\n")
  # The top level is what the page and the browser load with it (the manifest and its icon);
  # images/ holds the pictures for installing and sharing, which only an install or a link
  # preview asks for. The page itself is kept as the site's root, the address a visitor's
  # browser asked for. Each goes with the first 64 bits of its SHA-256, which tell its versions
  # apart.
  string(SUBSTRING "${digest}" 0 16 short_digest)
  if(name STREQUAL "index.html")
    string(APPEND offline_files "  ['./', '${short_digest}'],\n")
  elseif(name STREQUAL "hooks.js")
    # The browser tests' hooks, which only a page asked for them loads: kept only for such a page.
    string(APPEND offline_files "  ['${name}', '${short_digest}', 'hooks'],\n")
  elseif(NOT name MATCHES "/")
    string(APPEND offline_files "  ['${name}', '${short_digest}'],\n")
  endif()
endforeach()
# The worker as the browser fetches it: its comments, which only a reader of its source needs, left
# out. Its own code is part of the version too.
file(READ "${WORKER_TEMPLATE}" worker)
string(REGEX REPLACE "(^|\n) *//[^\n]*" "" worker "${worker}")
string(REGEX REPLACE "^\n+" "" worker "${worker}")
string(SHA256 worker_digest "${worker}")
string(APPEND contents "${worker_name} ${worker_digest}\n")
string(SHA256 site_hash "${contents}")
string(SUBSTRING "${site_hash}" 0 16 LILYPADS_SITE_VERSION)

set(LILYPADS_OFFLINE_FILES "${offline_files}")
string(CONFIGURE "${worker}" worker @ONLY)
file(WRITE "${SITE_DIR}/${worker_name}" "${worker}")
list(APPEND originals "${worker_name}")

# Pictures are compressed already: a copy of them would only be larger.
foreach(name IN LISTS originals)
  if(name MATCHES "\\.(png|jpg|jpeg|webp|gif)$")
    continue()
  endif()
  set(file "${SITE_DIR}/${name}")
  execute_process(COMMAND "${BROTLI}" --best --force --no-copy-stat --output=${file}.br -- ${file}
                  RESULT_VARIABLE brotli_status)
  execute_process(COMMAND "${GZIP}" -9 --no-name --keep --force -- ${file}
                  RESULT_VARIABLE gzip_status)
  if(NOT brotli_status EQUAL 0 OR NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "finish_site: could not compress ${file}")
  endif()
  # brotli makes its file readable by its owner only; a server may run as anyone.
  file(CHMOD ${file}.br ${file}.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
# Compressed copies of files that are gone would be served in their place. (The match is read in
# an if of its own: in one condition, CMAKE_MATCH_1 would be the previous match's.)
foreach(name IN LISTS all_files)
  if(name MATCHES "^(.*)\\.(br|gz)$")
    if(NOT EXISTS "${SITE_DIR}/${CMAKE_MATCH_1}")
      file(REMOVE "${SITE_DIR}/${name}")
    endif()
  endif()
endforeach()
message(STATUS "site version ${LILYPADS_SITE_VERSION}")
