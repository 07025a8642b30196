#include "platform/host/desktop/device_life.h"

#include "platform/timeline.h"

namespace lilypads::desktop {

namespace {

// What the server said of its latency no longer holds: it counts again once it has settled.
void unsettle_latency(DeviceLife& life, MonotonicNs now_ns) {
  life.latency = HeardLatency{};
  note_device_unsettled(life.latency, now_ns);
}

}  // namespace

std::int64_t device_buffer_ns(const DeviceLife& life) {
  if (life.buffer_samples == 0) return 0;
  return ns_in_clocks(clock_of_sample(life.buffer_samples, life.sample_rate_hz));
}

void note_device_opened(DeviceLife& life, MonotonicNs now_ns, std::int32_t sample_rate_hz,
                        std::int32_t buffer_samples) {
  life.sample_rate_hz = sample_rate_hz;
  life.buffer_samples = buffer_samples;
  life.opened_ns = now_ns;
  life.last_request_ns = 0;
  ++life.devices_opened;
  life.probes = start_latency_probes(now_ns);
  unsettle_latency(life, now_ns);
  if (life.clock.started) {
    life.state = DeviceState::joining;
  } else {
    // It carries the show from its first sample.
    life.clock = make_device_clock(device_buffer_ns(life));
    life.state = DeviceState::playing;
  }
}

void note_device_open_failed(DeviceLife& life, MonotonicNs now_ns) {
  note_attempt_failed(life.attempts, now_ns);
}

void note_device_went(DeviceLife& life, MonotonicNs now_ns) {
  life.state = DeviceState::absent;
  // No device's buffer delays what is heard any more.
  life.sample_rate_hz = 0;
  life.buffer_samples = 0;
  life.latency = HeardLatency{};
  switch_to_monotonic(life.clock, now_ns);
  note_device_gone(life.attempts, life.opened_ns, now_ns);
}

RequestAction note_device_request(DeviceLife& life, MonotonicNs now_ns) {
  using Kind = RequestAction::Kind;
  const MonotonicNs previous_ns = life.last_request_ns;
  if (previous_ns != 0 && now_ns - previous_ns > device_stall_ns)
    note_device_unsettled(life.latency, now_ns);
  life.last_request_ns = now_ns;
  if (!life.clock.started) return {Kind::silence, 0};
  const std::int64_t here = advance_sound_clock(life, now_ns);
  const std::int64_t buffer_ns = device_buffer_ns(life);
  if (life.state == DeviceState::joining || life.state == DeviceState::lapsed) {
    // Not playing yet: what it is given now would be heard out of place, if at all.
    if (!device_pulls_steadily(previous_ns, now_ns, buffer_ns)) return {Kind::silence, 0};
    // The sound joins the show where the clock is now, and the clock follows this device from
    // there: what it is given now is heard the device's latency later, when the picture, which
    // shows the clock less that latency, gets there.
    switch_to_device(life.clock, now_ns, buffer_ns);
    life.state = DeviceState::playing;
    unsettle_latency(life, now_ns);
    return {Kind::join_and_play, sample_at_or_after_clock(here, life.sample_rate_hz)};
  }
  // What this request holds would be skipped by the server; the clock waits on meanwhile.
  if (device_ran_dry(previous_ns, now_ns, buffer_ns)) return {Kind::ran_dry, 0};
  return {Kind::play, 0};
}

void note_samples_handed(DeviceLife& life, std::int64_t until_clock) {
  note_rendered(life.clock, until_clock);
}

void note_latency_answer(DeviceLife& life, std::int64_t latency_ns, MonotonicNs now_ns) {
  note_server_latency(life.latency, latency_ns, now_ns);
}

void start_sound_clock_at(DeviceLife& life, MonotonicNs now_ns) {
  start_clock(life.clock, now_ns);
}

std::int64_t advance_sound_clock(DeviceLife& life, MonotonicNs now_ns) {
  const std::int64_t clock = read_clock(life.clock, now_ns);
  if (life.state == DeviceState::playing && device_lapsed(life.clock))
    life.state = DeviceState::lapsed;
  return clock;
}

bool device_carries_clock(const DeviceLife& life) {
  return life.state == DeviceState::playing;
}

std::int64_t heard_latency_clocks(const DeviceLife& life) {
  if (life.buffer_samples == 0) return 0;
  return clocks_in_ns(heard_latency_ns(life.latency, device_buffer_ns(life)));
}

}  // namespace lilypads::desktop
