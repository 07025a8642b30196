// The desktop host: the show in a window with its song on the sound device. The show runs whole
// on the virtual-clock host first (playback/prepared_run.h, a few tens of milliseconds), and the
// desktop plays that run back by the sound clock (sound.h): each picture shown as its sound is
// heard, the final pause as long as it sounds, a key pressed in it ending it at once.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host/virtual/virtual_host.h"

namespace lilypads::desktop {

// What the program does before the show: makes the process round to nearest (rounding.h), takes
// the signals that end a program over (end_signals.h: the program then ends cleanly, by that
// signal, within a wait's look round), makes a write nobody reads fail rather than end the
// program, and keeps SDL's own log quiet. The window, once opened, has the icon decoded from
// window_icon_png (which must outlive the show; empty: SDL's default).
void start_host(std::span<const unsigned char> window_icon_png = {});

// Opens the window, then the sound; false, and nothing opened, when there is no display to
// show the window on (display.h says what it prints then).
bool open_window_and_sound();

// How playing a run ended.
struct PlayEnd {
  enum class How { run_ended, key_pressed, window_closed };
  How how = How::run_ended;
  int exit_status = 0;         // the status the program ends with
  std::int64_t end_clock = 0;  // the sound clock it ended at
};

// Plays run on the open window and sound, its tones already handed to the sound (load_tones),
// by the sound clock, which it starts if it has not started: pictures shown as they are heard,
// until the clock reaches the run's end, a key pressed in its final pause (as the sound clock
// stands when the key comes) or the window closed. A signal that ends programs ends the process
// here, after cleaning up, by that signal. Only the sound thread runs meanwhile; nothing here
// waits on a device.
PlayEnd play_run(const virtual_host::Run& run);

// Closes the sound (if it can within a fifth of a second) and the window.
void shut_down();

// The program: runs body (the show, reset_caller_state putting the caller's state back to
// program start) on the virtual-clock host and plays it, or, when the show failed (no display),
// writes its failure report to the console as the show gave it. Then ends the process with the
// show's status.
[[noreturn]] void play_show(void (*body)(), void (*reset_caller_state)());

}  // namespace lilypads::desktop
