// The desktop host: a prepared run played on SDL2, with a window (display.h) and the sound device
// as the master clock (sound.h).
//
// Each picture of the run's screen log is shown when the sound clock, less the time the device
// takes to be heard, gets to it, so what is seen matches what is heard. The run ends when the
// sound clock reaches its end, so the final pause lasts as long as it sounds; a key counts only
// while the sound clock is in the pause. Every wait looks at events and signals, so a key, a
// closed window or a signal acts at once.
#include "platform/host/desktop/desktop.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/host/desktop/console.h"
#include "platform/host/desktop/display.h"
#include "platform/host/desktop/end_signals.h"
#include "platform/host/desktop/keys.h"
#include "platform/host/desktop/sound.h"
#include "platform/host/playback/prepared_run.h"
#include "platform/rounding.h"
#include "platform/screen_log.h"

namespace lilypads::desktop {

namespace {

// The longest a wait sleeps before it looks round: a signal is noticed within this, since SDL
// cannot be woken from a signal handler.
constexpr std::int64_t max_sleep_ms = 50;
constexpr std::int64_t milliseconds_per_second = 1000;
// The exit status a shell reports for a process ended by signal n is this plus n.
constexpr int signal_exit_status_base = 128;

// Set by the handler, which may run on any of the process's threads that does not block the
// signal (not only the main one), and read by the waits: so an atomic, and a lock-free one, as a
// signal handler may use.
std::atomic<int> pending_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);

bool host_started = false;
std::span<const unsigned char> icon_png;

void note_signal(int signal_number) {
  pending_signal = signal_number;
}

void discard_sdl_log(void*, int, SDL_LogPriority, const char*) {}

// Cleans up, then lets the signal end the process as it would have without a handler.
[[noreturn]] void end_by_signal(int signal_number) {
  shut_down();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  std::_Exit(signal_exit_status_base + signal_number);
}

enum class EventOutcome { carry_on, key_pressed, window_closed };

EventOutcome handle_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      return EventOutcome::window_closed;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) return EventOutcome::window_closed;
      handle_display_event(event);
      return EventOutcome::carry_on;
    case SDL_KEYDOWN:
      switch (classify_key(event.key.keysym.sym, event.key.keysym.mod, event.key.repeat != 0)) {
        case KeyAction::toggle_fullscreen:
          toggle_fullscreen();
          return EventOutcome::carry_on;
        case KeyAction::key_press:
          return EventOutcome::key_pressed;
        case KeyAction::none:
          return EventOutcome::carry_on;
      }
      return EventOutcome::carry_on;
    case SDL_AUDIODEVICEREMOVED:
      handle_sound_event(event);
      return EventOutcome::carry_on;
    default:
      handle_display_event(event);
      return EventOutcome::carry_on;
  }
}

// What the events that came meanwhile amount to: the window closed wins over a key.
struct EventsSeen {
  bool key_pressed = false;
  bool window_closed = false;
  void add(EventOutcome outcome) {
    key_pressed = key_pressed || outcome == EventOutcome::key_pressed;
    window_closed = window_closed || outcome == EventOutcome::window_closed;
  }
};

// Sleeps up to timeout_ms, or until an event comes, and handles every event waiting then.
EventsSeen sleep_for_events(std::int64_t timeout_ms) {
  EventsSeen seen;
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, static_cast<int>(timeout_ms)) == 0) return seen;
  seen.add(handle_event(event));
  while (SDL_PollEvent(&event) != 0)
    seen.add(handle_event(event));
  return seen;
}

// Milliseconds until the sound clock, now at now, reaches target: rounded up, so the wait does
// not wake just short of it, and at most max_sleep_ms.
std::int64_t sleep_ms_until(std::int64_t now, std::int64_t target) {
  const std::int64_t ms =
      ((target - now) * milliseconds_per_second + timer_clock_hz - 1) / timer_clock_hz;
  return std::clamp<std::int64_t>(ms, 1, max_sleep_ms);
}

}  // namespace

void start_host(std::span<const unsigned char> window_icon_png) {
  if (host_started) return;
  host_started = true;
  icon_png = window_icon_png;
  // Before SDL starts any thread, so that the sound thread rounds as the show does.
  set_round_to_nearest();
  // SDL's own handlers would turn these signals into a quit event and status 0.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  catch_ending_signals(note_signal);
  drop_writes_nobody_reads();
  // SDL reports its own warnings (a disk sound driver, a missing sound server) through its log;
  // the show stays quiet, and what matters comes back as an error to handle.
  SDL_LogSetOutputFunction(discard_sdl_log, nullptr);
}

bool open_window_and_sound() {
  start_host();
  if (!open_display(icon_png)) return false;
  open_sound();
  return true;
}

void shut_down() {
  const bool sound_closed = close_sound();
  close_display();
  // SDL's quit closes any sound device still open, and so would wait on a stuck one.
  if (sound_closed) SDL_Quit();
}

PlayEnd play_run(const virtual_host::Run& run) {
  start_sound_clock();
  ScreenPlayer shown;
  for (;;) {
    if (const int signal_number = pending_signal.load(); signal_number != 0)
      end_by_signal(signal_number);
    const std::int64_t sound_now = sound_clock_now();
    const playback::PlayStep step =
        playback::play_run_to(shown, run, sound_now, sound_latency_clocks());
    if (step.ended) return {PlayEnd::How::run_ended, run.exit_status, sound_now};
    if (step.picture_changed) show_picture(shown.shown);
    present_if_needed();
    const EventsSeen seen = sleep_for_events(sleep_ms_until(sound_now, step.wake_clock));
    if (seen.window_closed) return {PlayEnd::How::window_closed, 0, sound_clock_now()};
    if (seen.key_pressed) {
      const std::int64_t key_end = playback::end_clock_for_key(run, sound_clock_now());
      if (key_end >= 0) return {PlayEnd::How::key_pressed, run.exit_status, key_end};
    }
  }
}

void play_show(void (*body)(), void (*reset_caller_state)()) {
  const bool has_display = open_window_and_sound();
  const virtual_host::Run run = playback::prepare_run(body, reset_caller_state, has_display);
  if (playback::run_failed(run)) {
    // The report goes to the console, which the window may cover.
    shut_down();
    write_failure_report_to_console(run.failure_report);
    std::exit(run.exit_status);
  }
  load_tones(run.tones);
  const PlayEnd end = play_run(run);
  shut_down();
  std::exit(end.exit_status);
}

}  // namespace lilypads::desktop
