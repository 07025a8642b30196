/*
 * Lets a show finish on the virtual clock first, then steps a picture through the stored Run,
 * which is only read here. The playback position lives in the caller's ScreenPlayer, so successive
 * play_run_to calls carry on from it.
 */
#include "platform/host/playback/prepared_run.h"

#include <algorithm>

namespace lilypads::playback {

virtual_host::Run prepare_run(const std::function<void()>& body, void (*reset_caller_state)(),
                              bool has_display) {
  virtual_host::Options options = virtual_host::resetting(reset_caller_state);
  options.has_display = has_display;
  return virtual_host::run(body, options);
}

bool run_failed(const virtual_host::Run& run) {
  return !run.failure_report.empty();
}

std::int64_t end_clock_for_key(std::int64_t pause_start, std::int64_t deadline,
                               std::int64_t key_clock) {
  return key_clock >= pause_start && key_clock < deadline ? key_clock : -1;
}

std::int64_t end_clock_for_key(const virtual_host::Run& run, std::int64_t key_clock) {
  // A run that never waited for a key has both clocks at -1, an empty range, so every key gives
  // -1.
  return end_clock_for_key(run.pause_start_clock, run.pause_deadline_clock, key_clock);
}

PlayStep play_run_to(ScreenPlayer& shown, const virtual_host::Run& run, std::int64_t clock,
                     std::int64_t heard_latency_clocks) {
  PlayStep step;
  // The end is tested on clock itself, without the latency, and leaves shown untouched.
  if (clock >= run.end_clock) {
    step.ended = true;
    step.wake_clock = run.end_clock;
    return step;
  }
  step.picture_changed = play_screen_to(shown, run.screens, clock - heard_latency_clocks);
  const std::int64_t next_change = next_change_clock(shown, run.screens);
  // Adding the latency turns a log clock back into the caller's: with latency 100, a change at 500
  // falls due at 600, or the run's end if sooner. The -1 for no change left must stay out of the
  // min.
  step.wake_clock = next_change >= 0 ? std::min(run.end_clock, next_change + heard_latency_clocks)
                                     : run.end_clock;
  return step;
}

}  // namespace lilypads::playback
