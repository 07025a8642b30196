# The desktop host: a window and the sound card through SDL2. Without SDL2 the desktop program
# is not built; the recorder and the tests on the offline host still are.
pkg_check_modules(SDL2 QUIET IMPORTED_TARGET sdl2)
if(NOT SDL2_FOUND)
  message(STATUS "SDL2 not found: the desktop program lilypads is not built")
  return()
endif()
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)

# The window's icon: the singer, as the recorder draws it for the install tree, made at build
# time and carried in the program as PNG bytes.
set(singer_icon_size_px 64)
set(singer_icon_png ${CMAKE_CURRENT_BINARY_DIR}/singer_icon.png)
set(singer_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/singer_icon_png.cpp)
add_custom_command(OUTPUT ${singer_icon_png}
  COMMAND lilypads-record --icon ${singer_icon_png} --icon-size ${singer_icon_size_px}
  DEPENDS lilypads-record
  COMMENT "Drawing the window's icon from the show's singer")
add_custom_command(OUTPUT ${singer_icon_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${singer_icon_png} -DOUTPUT=${singer_icon_cpp}
    -DNAME=singer_icon_png -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_file.cmake
  DEPENDS ${singer_icon_png} ${CMAKE_CURRENT_SOURCE_DIR}/embed_file.cmake)

add_library(lilypads_host_desktop STATIC
  ${singer_icon_cpp}
  desktop.cpp
  desktop_clock.cpp
  desktop_display.cpp
  desktop_frames.cpp
  desktop_icon.cpp
  desktop_keys.cpp
  desktop_playout.cpp
  desktop_sound.cpp
  desktop_view.cpp
)
target_link_libraries(lilypads_host_desktop
  PUBLIC lilypads_platform lilypads_speaker lilypads_console PkgConfig::SDL2
  PRIVATE Threads::Threads PNG::PNG ${CMAKE_DL_LIBS})
