// How late the desktop's sound is heard after the sound clock passes it, from what the server
// says and when the sound thread asks it. Pure: every call is told the monotonic time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/host/desktop/clock.h"

namespace lilypads::desktop {

// How long after the sound clock passes a sample it is heard. The clock keeps to the device's
// requests, and of those to the recent one that came latest against real time, which is when
// the server held least of what it had been given: so the sound is heard the least of what the
// server has lately said it holds (its answers come at any moment between requests) after the
// sound clock. Without an answer (SDL tells none, nor does every server), it is the device's
// buffer, less the one request a server asks for below its target before the next buffer is
// rendered. Answers that come while a server refills a stream it has just been given, or has
// run dry of (after a stall), tell of a queue far shorter than it keeps, so for a while after
// either they do not count.
struct HeardLatency {
  // The server's latest answers, in nanoseconds, oldest overwritten first: a few seconds' worth,
  // so that a server whose latency changes (a sink just created settles within a second or two)
  // is followed.
  std::array<std::int64_t, 16> answers_ns{};
  std::size_t answers = 0;         // how many have come, up to answers_ns.size()
  std::size_t next = 0;            // where the next goes
  MonotonicNs counts_from_ns = 0;  // answers before this do not count
};

// How long after a device opens or stalls the server's answers do not count.
inline constexpr std::int64_t latency_settle_ns = 2 * nanoseconds_per_second;

// The longest latency believed: a sink that has just started may say it holds seconds while it
// settles.
inline constexpr std::int64_t longest_heard_latency_ns = nanoseconds_per_second / 2;
// What a sound server asks for at a time, below its target, before a client's buffer is
// rendered: PulseAudio's and PipeWire's usual.
inline constexpr std::int64_t server_request_ns = 20'000'000;

// The server says at now_ns that its sink plays latency_ns behind the latest sample it was
// handed (answers beyond the longest believed, or while it settles, are let go).
void note_server_latency(HeardLatency& latency, std::int64_t latency_ns, MonotonicNs now_ns);
// The device opened, or went on after a stall, at now_ns: the server's answers count again
// latency_settle_ns later; those from before still do.
void note_device_unsettled(HeardLatency& latency, MonotonicNs now_ns);
// The latency in nanoseconds: the least recent answer, or, without any, buffer_ns less a
// server's request (never below 0).
std::int64_t heard_latency_ns(const HeardLatency& latency, std::int64_t buffer_ns);

// When to ask a server for the probe-th time (counted from 0) how late it plays, having asked
// first at first_ns: probe intervals (interval_ns) on, and a share of one more that differs from
// ask to ask (the fractional part of probe times the golden ratio). What a server answers rises
// and falls with each piece of the stream it is handed (a PulseAudio null sink's answers by
// 20 ms, as it mixes a block and asks for the next), and the least of the answers is the one
// that counts; asked at a steady interval, the asks keep to nearly one point of that rise and
// fall (every 300 ms, they drifted through a 20-ms rise in 36 s, so the 16 answers that counted
// spanned 3 ms of it and the latency believed was up to 17 ms long). Asked so, any 16 asks in a
// row fall within a third of any period of that rise and fall from its lowest point.
// interval_ns is under 4 s.
MonotonicNs latency_probe_at_ns(MonotonicNs first_ns, std::int64_t probe, std::int64_t interval_ns);

// When the sound thread asks the server next: the asks of latency_probe_at_ns, counted from the
// device's opening, or from where asking last started afresh.
struct LatencyProbeSchedule {
  MonotonicNs first_ns = 0;  // the asks are counted from here
  std::int64_t probes = 0;   // how many have been made since
  MonotonicNs next_ns = 0;   // when the next is due
};
// How often the server is asked: a question costs it next to nothing, and a few answers a second
// follow a latency that changes within a couple of seconds.
inline constexpr std::int64_t latency_probe_interval_ns = 250'000'000;
// How long a server that did not take the question's connection is left alone.
inline constexpr std::int64_t latency_probe_retry_ns = 2 * nanoseconds_per_second;

// A device opened on a server at now_ns: the first ask is due at once.
LatencyProbeSchedule start_latency_probes(MonotonicNs now_ns);
bool latency_probe_due(const LatencyProbeSchedule& schedule, MonotonicNs now_ns);
// An ask is made at now_ns: the next is the schedule's next, unless that has already passed (a
// server slow to answer held the asks up), when the asks start afresh from now_ns rather than
// come in a burst.
void note_latency_probe_made(LatencyProbeSchedule& schedule, MonotonicNs now_ns);
// The server did not take the question's connection at now_ns: it is left alone for
// latency_probe_retry_ns, and the asks then start afresh.
void note_latency_probe_unreachable(LatencyProbeSchedule& schedule, MonotonicNs now_ns);

}  // namespace lilypads::desktop
