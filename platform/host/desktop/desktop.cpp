// The desktop host: the functions of host.h on SDL2, with a window (desktop_display.h) and the
// sound device as the master clock (desktop_sound.h).
//
// The show's clock runs ahead of the sound by up to show_lead_clocks: its waits return at once
// while the sound is within the lead of their deadline, so the timeline is ready long before any
// device asks for it. Each picture the show draws is kept with the show clock it was drawn at
// and shown when the sound clock gets there, so what is seen matches what is heard. The final
// pause waits for the sound clock itself, so it lasts as long as it sounds, and a key counts only
// once the sound has reached the pause. Every wait looks at events and signals, so a key, a
// closed window or a signal acts at once.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/host.h"
#include "platform/host/desktop/console.h"
#include "platform/host/desktop/desktop.h"
#include "platform/host/desktop/display.h"
#include "platform/host/desktop/end_signals.h"
#include "platform/host/desktop/keys.h"
#include "platform/host/desktop/sound.h"
#include "platform/program_end.h"
#include "platform/rounding.h"
#include "platform/screen.h"
#include "platform/screen_log.h"

namespace lilypads {

namespace {

// The longest a wait sleeps before it looks round: a signal is noticed within this, since SDL
// cannot be woken from a signal handler.
constexpr std::int64_t max_sleep_ms = 50;
constexpr std::int64_t milliseconds_per_second = 1000;
// The exit status a shell reports for a process ended by signal n is this plus n.
constexpr int signal_exit_status_base = 128;

// Set by the handler, which may run on any of the process's threads that does not block the
// signal (not only the show's), and read by the show's waits: so an atomic, and a lock-free one,
// as a signal handler may use.
std::atomic<int> pending_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);

struct Host {
  bool started = false;
  std::uint64_t captured_version = 0;
  bool captured_any = false;
  std::span<const unsigned char> window_icon_png;
  // The pictures the show drew, each with its show clock, shown when the sound reaches it. Kept
  // for the whole run: the scene, then a few bytes a glance.
  ScreenLog pictures;
  ScreenPlayer shown;
  std::int64_t show_clock = 0;  // the show's own clock: at or ahead of the sound
};

Host host_state;

void note_signal(int signal_number) {
  pending_signal = signal_number;
}

void discard_sdl_log(void*, int, SDL_LogPriority, const char*) {}

void shut_down() {
  const bool sound_closed = desktop::close_sound();
  desktop::close_display();
  // SDL's quit closes any sound device still open, and so would wait on a stuck one.
  if (sound_closed) SDL_Quit();
}

// Cleans up, then lets the signal end the process as it would have without a handler.
[[noreturn]] void end_by_signal(int signal_number) {
  shut_down();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  std::_Exit(signal_exit_status_base + signal_number);
}

// The show may have drawn since the last wait: its picture is due once the sound reaches the
// show clock.
void capture_picture() {
  const std::uint64_t version = screen_version();
  if (host_state.captured_any && version == host_state.captured_version) return;
  host_state.captured_any = true;
  host_state.captured_version = version;
  log_screen(host_state.pictures, host_state.show_clock, screen_pixels());
}

// A picture is shown as its sound is heard: the device's latency after the sound clock.
void show_due_picture(std::int64_t sound_now) {
  const std::int64_t heard = sound_now - desktop::sound_latency_clocks();
  if (play_screen_to(host_state.shown, host_state.pictures, heard))
    desktop::show_picture(host_state.shown.shown);
  desktop::present_if_needed();
}

enum class EventOutcome { carry_on, key_pressed };

EventOutcome handle_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      end_program();
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) end_program();
      desktop::handle_display_event(event);
      return EventOutcome::carry_on;
    case SDL_KEYDOWN:
      switch (desktop::classify_key(event.key.keysym.sym, event.key.keysym.mod,
                                    event.key.repeat != 0)) {
        case desktop::KeyAction::toggle_fullscreen:
          desktop::toggle_fullscreen();
          return EventOutcome::carry_on;
        case desktop::KeyAction::key_press:
          return EventOutcome::key_pressed;
        case desktop::KeyAction::none:
          return EventOutcome::carry_on;
      }
      return EventOutcome::carry_on;
    case SDL_AUDIODEVICEREMOVED:
      desktop::handle_sound_event(event);
      return EventOutcome::carry_on;
    default:
      desktop::handle_display_event(event);
      return EventOutcome::carry_on;
  }
}

// Handles every event already waiting; true if one of them was a key press.
bool handle_waiting_events() {
  bool key_pressed = false;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    if (handle_event(event) == EventOutcome::key_pressed) key_pressed = true;
  }
  return key_pressed;
}

// Sleeps up to timeout_ms, or until an event comes; true if a key was pressed meanwhile.
bool sleep_for_events(std::int64_t timeout_ms) {
  if (!desktop::display_is_open()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, static_cast<int>(timeout_ms)) == 0) return false;
  const bool key_pressed = handle_event(event) == EventOutcome::key_pressed;
  return handle_waiting_events() || key_pressed;
}

// Milliseconds until the sound clock, now at now, reaches target: rounded up, so the wait does
// not wake just short of it, and at most max_sleep_ms.
std::int64_t sleep_ms_until(std::int64_t now, std::int64_t target) {
  const std::int64_t ms =
      ((target - now) * milliseconds_per_second + timer_clock_hz - 1) / timer_clock_hz;
  return std::clamp<std::int64_t>(ms, 1, max_sleep_ms);
}

// Waits until the sound has got within the show's lead of deadline (with key_ends, until the
// sound reaches deadline itself, or a key is pressed once the sound has reached the start of the
// wait), presenting pictures as they fall due. No tone is placed before deadline meanwhile, so
// the timeline is ready up to there.
void wait_for(std::int64_t deadline, bool key_ends) {
  desktop::set_timeline_ready(deadline);
  capture_picture();
  const std::int64_t keys_count_from = host_state.show_clock;
  // The pause ends when the sound gets there, but the sound stops just short of where the show
  // stands until the show goes on.
  const std::int64_t lead =
      key_ends ? desktop::sound_stops_short_clocks() : desktop::show_lead_clocks;
  // Even a wait that does not sleep looks at what came meanwhile: the show may run ahead for a
  // while without sleeping. A key typed before the wait is handled and forgotten: only one
  // pressed from now on can end a pause.
  if (desktop::display_is_open()) handle_waiting_events();
  for (;;) {
    if (const int signal_number = pending_signal.load(); signal_number != 0)
      end_by_signal(signal_number);
    const std::int64_t sound_now = desktop::sound_clock_now();
    show_due_picture(sound_now);
    const std::int64_t reach = key_ends ? sound_now : desktop::sound_reach_clocks();
    if (reach + lead >= deadline) break;
    const std::int64_t next_picture = next_change_clock(host_state.shown, host_state.pictures);
    const std::int64_t target =
        next_picture >= 0
            ? std::min(deadline - lead, next_picture + desktop::sound_latency_clocks())
            : deadline - lead;
    // A wait for the sound needs its clock going (the first tone placed has started it).
    desktop::start_sound_clock();
    const bool key_pressed = sleep_for_events(sleep_ms_until(sound_now, target));
    if (key_ends && key_pressed &&
        desktop::sound_clock_now() + desktop::sound_stops_short_clocks() >= keys_count_from) {
      host_state.show_clock = std::max(host_state.show_clock, desktop::sound_clock_now());
      return;
    }
  }
  host_state.show_clock = std::max(host_state.show_clock, deadline);
}

}  // namespace

namespace desktop {

void start_host(std::span<const unsigned char> window_icon_png) {
  if (host_state.started) return;
  host_state.started = true;
  host_state.window_icon_png = window_icon_png;
  // Before SDL starts any thread, so that the sound thread rounds as the show does.
  set_round_to_nearest();
  // SDL's own handlers would turn these signals into a quit event and status 0.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  desktop::catch_ending_signals(note_signal);
  desktop::drop_writes_nobody_reads();
  // SDL reports its own warnings (a disk sound driver, a missing sound server) through its log;
  // the show stays quiet, and what matters comes back as an error to handle.
  SDL_LogSetOutputFunction(discard_sdl_log, nullptr);
}

}  // namespace desktop

namespace host {

bool open_screen() {
  desktop::start_host();
  if (!desktop::open_display(host_state.window_icon_png)) return false;
  desktop::open_sound();
  return true;
}

std::int64_t now_clocks() {
  host_state.show_clock = std::max(host_state.show_clock, desktop::sound_clock_now());
  return host_state.show_clock;
}

void wait_until(std::int64_t deadline) {
  wait_for(deadline, false);
}

void wait_until_or_key(std::int64_t deadline) {
  wait_for(deadline, true);
}

void tone_queued(const Tone& tone) {
  desktop::add_tone(tone);
}

void speaker_silenced(std::int64_t at) {
  desktop::silence_tones_at(at);
}

void report_failure(std::string_view report) {
  // The report goes to the console, which the window may cover.
  shut_down();
  write_failure_report_to_console(report);
}

void end_program(int status) {
  shut_down();
  std::exit(status);
}

}  // namespace host

}  // namespace lilypads
