/*
 * Keeps a ring of accepted server answers, whose minimum becomes the latency, and a separate
 * schedule of when to ask. The two share no state: an ask moves only the schedule, an answer only
 * the ring. Once an ask is due it stays due until one of the two schedule notes moves it on.
 */
#include "platform/host/desktop/heard_latency.h"

#include <algorithm>
#include <iterator>

namespace lilypads::desktop {

void note_device_unsettled(HeardLatency& latency, MonotonicNs now_ns) {
  latency.counts_from_ns = now_ns + latency_settle_ns;
}

void note_server_latency(HeardLatency& latency, std::int64_t latency_ns, MonotonicNs now_ns) {
  if (now_ns < latency.counts_from_ns) return;
  if (latency_ns < 0 || latency_ns > longest_heard_latency_ns) return;
  latency.answers_ns[latency.next] = latency_ns;
  latency.next = (latency.next + 1) % latency.answers_ns.size();
  // Stops at 16; until then the filled slots are the first ones, so the minimum never reads an
  // unwritten 0.
  latency.answers = std::min(latency.answers + 1, latency.answers_ns.size());
}

std::int64_t heard_latency_ns(const HeardLatency& latency, std::int64_t buffer_ns) {
  if (latency.answers == 0) return std::max<std::int64_t>(0, buffer_ns - server_request_ns);
  const auto answered = latency.answers_ns.begin() + static_cast<std::ptrdiff_t>(latency.answers);
  return *std::min_element(latency.answers_ns.begin(), answered);
}

MonotonicNs latency_probe_at_ns(MonotonicNs first_ns, std::int64_t probe,
                                std::int64_t interval_ns) {
  // 2^32 over the golden ratio: the low 32 bits of its multiples are the fractional parts of the
  // multiples of the golden ratio, in 32-bit fixed point.
  constexpr std::uint64_t golden_fraction = 2'654'435'769;
  const std::uint64_t fraction =
      (static_cast<std::uint64_t>(probe) * golden_fraction) & 0xffff'ffff;
  // The product fits 64 bits because both factors are below 2^32. Probe 1 at 250 ms: 0.618 of the
  // interval is 154.5 ms, so it falls 404.5 ms after first_ns.
  const auto share_ns =
      static_cast<std::int64_t>((fraction * static_cast<std::uint64_t>(interval_ns)) >> 32);
  return first_ns + probe * interval_ns + share_ns;
}

LatencyProbeSchedule start_latency_probes(MonotonicNs now_ns) {
  return {now_ns, 0, now_ns};
}

bool latency_probe_due(const LatencyProbeSchedule& schedule, MonotonicNs now_ns) {
  return now_ns >= schedule.next_ns;
}

void note_latency_probe_made(LatencyProbeSchedule& schedule, MonotonicNs now_ns) {
  schedule.next_ns =
      latency_probe_at_ns(schedule.first_ns, ++schedule.probes, latency_probe_interval_ns);
  if (schedule.next_ns <= now_ns) {
    schedule.first_ns = now_ns;
    // This ask counts as probe 0 of the new run, so the next comes 404.5 ms from now.
    schedule.probes = 1;
    schedule.next_ns = latency_probe_at_ns(now_ns, 1, latency_probe_interval_ns);
  }
}

void note_latency_probe_unreachable(LatencyProbeSchedule& schedule, MonotonicNs now_ns) {
  schedule = start_latency_probes(now_ns + latency_probe_retry_ns);
}

}  // namespace lilypads::desktop
