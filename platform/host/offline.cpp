#include "platform/host/offline.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/host/virtual_run.h"
#include "platform/rounding.h"

namespace lilypads {

namespace {

// Thrown by end_program to unwind the run back to record().
struct ProgramEnded {
  int status;
};

struct OfflineRun {
  std::int64_t now = 0;
  std::uint64_t shot_version = 0;
  bool shot_taken = false;
  offline::Options options;
  offline::Recording recording;
};

OfflineRun run;

// Called whenever show time is about to move on: what is on the screen now stays there until the
// show draws again. A deque, because a shot is large and a vector would copy them all as it grows.
void take_shot_if_changed() {
  if (run.shot_taken && screen_version() == run.shot_version) return;
  run.shot_version = screen_version();
  run.shot_taken = true;
  auto& shots = run.recording.screens;
  if (!shots.empty() && shots.back().pixels == screen_pixels()) return;
  offline::ScreenShot& shot = shots.emplace_back();
  shot.clock = run.now;
  shot.pixels = screen_pixels();
}

void advance_to(std::int64_t deadline) {
  take_shot_if_changed();
  run.now = std::max(run.now, deadline);
}

}  // namespace

namespace host {

bool open_screen() {
  return run.options.has_display;
}

std::int64_t now_clocks() {
  return run.now;
}

void wait_until(std::int64_t deadline) {
  advance_to(deadline);
}

void wait_until_or_key(std::int64_t deadline) {
  const auto key = run.options.key_press_clock;
  const bool key_during_wait = key && *key >= run.now && *key < deadline;
  advance_to(key_during_wait ? *key : deadline);
}

void tone_queued(const Tone& tone) {
  run.recording.tones.push_back(tone);
}

void speaker_silenced(std::int64_t at) {
  silence_timeline(run.recording.tones, at);
}

void report_failure(std::string_view report) {
  run.recording.failure_report = report;
}

void end_program(int status) {
  take_shot_if_changed();
  throw ProgramEnded{status};
}

}  // namespace host

namespace offline {

Recording record(const std::function<void()>& body, const Options& options) {
  const RoundToNearestScope rounding;
  host::reset_to_program_start();
  run = OfflineRun{};
  run.options = options;
  try {
    body();
    take_shot_if_changed();
  } catch (const ProgramEnded& ended) {
    run.recording.exit_status = ended.status;
  }
  run.recording.end_clock = run.now;
  return std::move(run.recording);
}

const Framebuffer& screen_at(const Recording& recording, std::int64_t clock) {
  const auto& shots = recording.screens;
  // The first shot stamped after clock; the one before it is what was on the screen.
  const auto after =
      std::upper_bound(shots.begin(), shots.end(), clock,
                       [](std::int64_t c, const ScreenShot& s) { return c < s.clock; });
  return after == shots.begin() ? shots.front().pixels : std::prev(after)->pixels;
}

}  // namespace offline

}  // namespace lilypads
