// The web host's functions of host.h: a virtual show clock that jumps to every deadline, like
// the offline host's, keeping what the run produced for the page to play.
#include "platform/host/web.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/host/virtual_run.h"
#include "platform/rounding.h"

namespace lilypads {

namespace {

// Thrown by end_program to unwind the run back to run_ahead().
struct ProgramEnded {
  int status;
};

struct WebRun {
  std::int64_t now = 0;
  std::uint64_t logged_version = 0;
  bool logged_any = false;
  web::RunAhead result;
};

WebRun run;

// Called whenever show time is about to move on: what is on the screen now stays there until
// the show draws again.
void log_screen_if_drawn() {
  if (run.logged_any && screen_version() == run.logged_version) return;
  run.logged_any = true;
  run.logged_version = screen_version();
  web::log_screen(run.result.screens, run.now, screen_pixels());
}

void advance_to(std::int64_t deadline) {
  log_screen_if_drawn();
  run.now = std::max(run.now, deadline);
}

}  // namespace

namespace host {

bool open_screen() {
  return true;
}

std::int64_t now_clocks() {
  return run.now;
}

void wait_until(std::int64_t deadline) {
  advance_to(deadline);
}

void wait_until_or_key(std::int64_t deadline) {
  run.result.pause_start_clock = run.now;
  run.result.pause_deadline_clock = std::max(run.now, deadline);
  advance_to(deadline);
}

void tone_queued(const Tone& tone) {
  run.result.tones.push_back(tone);
}

void speaker_silenced(std::int64_t at) {
  silence_timeline(run.result.tones, at);
}

void report_failure(std::string_view report) {
  run.result.failure_report = report;
}

void end_program(int status) {
  log_screen_if_drawn();
  throw ProgramEnded{status};
}

}  // namespace host

namespace web {

RunAhead run_ahead(void (*body)()) {
  const RoundToNearestScope rounding;
  host::reset_to_program_start();
  run = WebRun{};
  try {
    body();
    log_screen_if_drawn();
  } catch (const ProgramEnded& ended) {
    run.result.exit_status = ended.status;
  }
  run.result.end_clock = run.now;
  return std::move(run.result);
}

}  // namespace web

}  // namespace lilypads
