# The desktop host: a window and the sound card through SDL2. Without SDL2 the desktop program
# is not built; the recorder and the tests on the offline host still are.
pkg_check_modules(SDL2 QUIET IMPORTED_TARGET sdl2)
if(NOT SDL2_FOUND)
  message(STATUS "SDL2 not found: the desktop program lilypads is not built")
  return()
endif()
find_package(Threads REQUIRED)

add_library(lilypads_host_desktop STATIC
  desktop.cpp
  desktop_clock.cpp
  desktop_display.cpp
  desktop_frames.cpp
  desktop_keys.cpp
  desktop_playout.cpp
  desktop_sound.cpp
  desktop_view.cpp
)
target_link_libraries(lilypads_host_desktop
  PUBLIC lilypads_platform lilypads_speaker lilypads_console PkgConfig::SDL2
  PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
