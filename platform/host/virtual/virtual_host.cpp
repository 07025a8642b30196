/*
 * Runs a program on a simulated clock: a wait never sleeps, it only moves current.now. The body
 * given to run() calls the host functions, which gather tones, pictures and the pause in the
 * global current. Before time moves, a changed screen is logged under the clock at which it was
 * drawn.
 */
#include "platform/host/virtual/virtual_host.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/random.h"
#include "platform/rounding.h"
#include "platform/sound.h"

namespace lilypads {

namespace {

// Thrown by end_program to unwind the run back to run().
struct ProgramEnded {
  int status;
};

struct VirtualRun {
  std::int64_t now = 0;
  std::uint64_t logged_version = 0;
  bool logged_any = false;
  virtual_host::Options options;
  virtual_host::Run result;
};

VirtualRun current;

// Called whenever show time is about to move on: what is on the screen now stays there until
// the show draws again.
void log_screen_if_drawn() {
  // The first call passes the screen on whatever its version, since logged_version means nothing
  // until then.
  if (current.logged_any && screen_version() == current.logged_version) return;
  current.logged_any = true;
  current.logged_version = screen_version();
  log_screen(current.result.screens, current.now, screen_pixels());
}

void advance_to(std::int64_t deadline) {
  log_screen_if_drawn();
  // Time never runs backwards: at 500, a deadline of 300 leaves the clock at 500.
  current.now = std::max(current.now, deadline);
}

}  // namespace

namespace host {

bool open_screen() {
  return current.options.has_display;
}

std::int64_t now_clocks() {
  return current.now;
}

void wait_until(std::int64_t deadline) {
  advance_to(deadline);
}

void wait_until_or_key(std::int64_t deadline) {
  current.result.pause_start_clock = current.now;
  current.result.pause_deadline_clock = std::max(current.now, deadline);
  const auto key = current.options.key_press_clock;
  // With now 100 and deadline 200, a key at 150 ends the wait at 150; keys at 90 or 200 are
  // ignored.
  const bool key_during_wait = key && *key >= current.now && *key < deadline;
  advance_to(key_during_wait ? *key : deadline);
}

void tone_queued(const Tone& tone) {
  current.result.tones.push_back(tone);
}

void speaker_silenced(std::int64_t at) {
  virtual_host::silence_timeline(current.result.tones, at);
}

void report_failure(std::string_view report) {
  current.result.failure_report = report;
}

void end_program(int status) {
  // Logged here because the throw skips the logging after body() in run().
  log_screen_if_drawn();
  throw ProgramEnded{status};
}

}  // namespace host

namespace virtual_host {

Run run(const std::function<void()>& body, const Options& options) {
  const RoundToNearestScope rounding;
  reset_screen();
  reset_sound();
  reset_random();
  if (options.reset_caller_state != nullptr) options.reset_caller_state();
  // Cleared after the resets, so host calls they might make leave nothing in the new run.
  current = VirtualRun{};
  current.options = options;
  try {
    body();
    log_screen_if_drawn();
  } catch (const ProgramEnded& ended) {
    current.result.exit_status = ended.status;
  }
  current.result.end_clock = current.now;
  return std::move(current.result);
}

void silence_timeline(std::vector<Tone>& timeline, std::int64_t at) {
  for (Tone& tone : timeline)
    tone.end_clock = std::max(tone.start_clock, std::min(tone.end_clock, at));
}

}  // namespace virtual_host

}  // namespace lilypads
