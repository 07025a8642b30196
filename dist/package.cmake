# The Debian package, made by CPack's DEB generator from the install rules above, so that the
# package holds exactly what `cmake --install` puts in place under /usr. Its dependencies come
# from dpkg-shlibdeps once the tree is staged and its binaries are stripped (package_staged.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lilypads)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${package_revision})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # lilypads_<version>-<revision>_<architecture>.deb
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Directories as Debian has them, whatever the umask of whoever builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Not "games": that section wants every program in /usr/games, and the recorder is a tool.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
  "lilypads maintainers <maintainers@users.noreply.c-seed-a5442bd4.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "short self-running song show on an emulated PC speaker")
# The long description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"lilypads plays a show of about 100 seconds that runs by itself, in a window
and on the sound card. It draws a 320 x 200 night scene in 16 colours: stars,
speckled ground, a singer and two speaker cabinets. Then the singer sings
random tones on an emulated one-voice PC speaker, glancing about in time,
until its eyes turn red for the finale. Every run is the same.

lilypads-record writes the same show to files without a display or a sound
card: pictures, the song as a WAV file, its tones as CSV, a piano roll in
SVG, and an MP4 video (which needs the recommended FFmpeg libraries).")

# What package_staged.cmake looks at, relative to the staged /usr.
if(TARGET lilypads)
  set(CPACK_LILYPADS_PROGRAMS ${CMAKE_INSTALL_BINDIR}/lilypads)
endif()
list(APPEND CPACK_LILYPADS_PROGRAMS ${CMAKE_INSTALL_BINDIR}/lilypads-record)
set(CPACK_LILYPADS_VIDEO_MODULE ${video_module})
# The files only the package holds, each as its source and its place under the staged /usr.
set(CPACK_LILYPADS_DEBIAN_FILES
  "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz=${CMAKE_INSTALL_DOCDIR}/changelog.Debian.gz"
  "${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides=${CMAKE_INSTALL_DATADIR}/lintian/overrides/lilypads")
# Every file in the package, and the package's own members, carry the last commit's time.
set(CPACK_LILYPADS_SOURCE_DATE_EPOCH ${LILYPADS_SOURCE_DATE_EPOCH})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/package_staged.cmake)
include(CPack)
