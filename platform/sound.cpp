#include "platform/sound.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "platform/host.h"

namespace lilypads {

namespace {

// Tone lengths: 22 queue steps per tick, and no count beyond 16 bits.
constexpr double steps_per_tick = 22.0;
constexpr double max_steps = 65535.0;
constexpr std::uint32_t max_periods = 65535;
// The first duration that no 16-bit tone length can hold.
constexpr float duration_limit_ticks = 65535.5f;
// Frequencies below this (other than 0, a rest) are beyond what the speaker can be asked for.
constexpr int lowest_tone_hz = 37;

// The tones queued or sounding, in timeline order; tones that have ended are dropped.
std::deque<Tone> queue;

// A tone that ends exactly now still counts as feeding the queue, so the next one follows it
// without a gap.
void drop_ended_tones(std::int64_t now) {
  while (!queue.empty() && queue.front().end_clock < now)
    queue.pop_front();
}

// Whether play_tone may queue at clock t: at most one queued tone still to start, and the one
// sounding (if any) with at most one period left.
bool may_queue_at(std::span<const Tone> tones, std::int64_t t) {
  int still_to_start = 0;
  for (const Tone& tone : tones) {
    if (tone.start_clock > t) {
      ++still_to_start;
    } else if (tone.end_clock > t && tone.end_clock - t > clocks_per_tone_period) {
      return false;
    }
  }
  return still_to_start <= 1;
}

}  // namespace

std::uint16_t tone_periods(float duration_ticks) {
  const double steps = std::min(std::nearbyint(steps_per_tick * duration_ticks), max_steps);
  const auto n = static_cast<std::uint32_t>(steps);
  return static_cast<std::uint16_t>(std::min(n + n / 2, max_periods));
}

std::int64_t tone_queue_deadline(std::span<const Tone> tones, std::int64_t now) {
  // The condition can only become true at now, where a tone starts, one period before a tone
  // ends, or where the timeline runs out; try those moments in order.
  if (may_queue_at(tones, now)) return now;
  std::int64_t best = -1;
  for (const Tone& tone : tones) {
    for (const std::int64_t t :
         {tone.start_clock, tone.end_clock - clocks_per_tone_period, tone.end_clock}) {
      if (t > now && (best < 0 || t < best) && may_queue_at(tones, t)) best = t;
    }
  }
  return best < 0 ? now : best;
}

void play_tone(int frequency_hz, float duration_ticks, CallSite site) {
  const bool frequency_ok =
      frequency_hz == 0 || (frequency_hz >= lowest_tone_hz && frequency_hz <= 32767);
  if (!frequency_ok || !(duration_ticks >= 0.0f) || duration_ticks >= duration_limit_ticks) {
    fail(Failure::illegal_function_call, site);
  }
  if (duration_ticks == 0.0f) {
    silence_speaker();
    return;
  }
  const std::uint16_t periods = tone_periods(duration_ticks);
  if (periods == 0) return;

  std::int64_t now = host::now_clocks();
  drop_ended_tones(now);
  const std::vector<Tone> pending(queue.begin(), queue.end());
  host::wait_until(tone_queue_deadline(pending, now));
  now = host::now_clocks();
  drop_ended_tones(now);

  Tone tone;
  tone.queued_clock = now;
  tone.frequency_hz = static_cast<std::int16_t>(frequency_hz);
  tone.periods = periods;
  // Back to back while the queue is fed; from idle, playback begins at the next period boundary.
  tone.start_clock = !queue.empty() ? queue.back().end_clock
                                    : (now / clocks_per_tone_period + 1) * clocks_per_tone_period;
  tone.end_clock = tone.start_clock + std::int64_t{periods} * clocks_per_tone_period;
  queue.push_back(tone);
  host::tone_queued(tone);
}

void silence_speaker() {
  const std::int64_t now = host::now_clocks();
  queue.clear();
  host::speaker_silenced(now);
}

void reset_sound() {
  queue.clear();
}

}  // namespace lilypads
