// The show's clock and its tone timeline: the shared vocabulary of the platform services,
// the hosts and the speaker synthesiser.
//
// Show time is counted in clocks of the PC's programmable interval timer, as integers, from
// program start. Every other unit (tone periods, system clock ticks, audio samples) is an exact
// integer function of it, so nothing drifts over a whole run.
#pragma once

#include <cstdint>

namespace lilypads {

// The interval timer's input clock.
inline constexpr std::int64_t timer_clock_hz = 1'193'182;
// One period of the tone queue's timer: tone lengths are counted in these (about 1.716 ms).
inline constexpr std::int64_t clocks_per_tone_period = 2048;
// One tick of the system clock (about 1/18.2 s): pauses are counted in these.
inline constexpr std::int64_t clocks_per_system_tick = 65536;

// One tone (or rest) that play_tone placed on the timeline. Times are show clocks.
struct Tone {
  std::int64_t queued_clock = 0;  // when play_tone queued it
  std::int64_t start_clock = 0;   // when it begins to sound, always a tone-period boundary
  std::int64_t end_clock = 0;     // when it stops: start + periods, or earlier if silenced
  std::int16_t frequency_hz = 0;  // 0 for a rest
  std::uint16_t periods = 0;      // its length as queued, in tone periods
};

// The timer count that sounds frequency_hz: the nearest whole number of timer clocks per cycle,
// a half to the even neighbour. 0 for a rest (frequency 0). frequency_hz must be 0 or positive.
std::int32_t timer_divisor(std::int32_t frequency_hz);

// The first audio sample at or after a show clock, at sample_rate_hz: sample n sounds at clock
// n * timer_clock_hz / sample_rate_hz.
std::int64_t sample_at_or_after_clock(std::int64_t clock, std::int32_t sample_rate_hz);

// The show clock at which audio sample n sounds, rounded down to a whole clock.
std::int64_t clock_of_sample(std::int64_t sample, std::int32_t sample_rate_hz);

}  // namespace lilypads
