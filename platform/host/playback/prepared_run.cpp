#include "platform/host/playback/prepared_run.h"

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
  return end_clock_for_key(run.pause_start_clock, run.pause_deadline_clock, key_clock);
}

}  // namespace lilypads::playback
