# The time every packed file carries (the Debian package's, the Windows zip's): the last commit's,
# so that one commit packs the same bytes whenever and wherever it is built. A SOURCE_DATE_EPOCH
# in the environment, as reproducible builds everywhere give it, is taken instead. A source
# tarball made with `git archive` has no history: it carries the commit's time in
# dist/source-date-epoch, which git fills in as it writes the tarball (export-subst in
# .gitattributes). Sets LILYPADS_SOURCE_DATE_EPOCH, in seconds since 1970 UTC.
set(source_date_file ${PROJECT_SOURCE_DIR}/dist/source-date-epoch)
set(source_date_epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(source_date_from "SOURCE_DATE_EPOCH")
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(source_date_from "the last commit")
    # A new commit or checkout moves HEAD's log: the build configures itself again.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse
        --path-format=absolute --git-path logs/HEAD
      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
    endif()
  endif()
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  file(STRINGS ${source_date_file} source_date_epoch LIMIT_COUNT 1)
  set(source_date_from "${source_date_file}")
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  # Neither history nor an archive's date: this build's own time, which no other build shares.
  string(TIMESTAMP source_date_epoch "%s" UTC)
  message(STATUS "No commit to date the packed files by: they carry this build's time")
  set(source_date_from "the build's time")
endif()
set(LILYPADS_SOURCE_DATE_EPOCH ${source_date_epoch} CACHE INTERNAL
  "The time packed files carry, in seconds since 1970 UTC (from ${source_date_from})" FORCE)
