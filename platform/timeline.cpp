/*
 * Converts between timer clocks, tone frequencies and audio samples using integer arithmetic
 * alone, so no rounding error builds up from one call to the next.
 */
#include "platform/timeline.h"

namespace lilypads {

std::int32_t timer_divisor(std::int32_t frequency_hz) {
  if (frequency_hz <= 0) return 0;
  const std::int64_t quotient = timer_clock_hz / frequency_hz;
  const std::int64_t twice_remainder = 2 * (timer_clock_hz % frequency_hz);
  std::int64_t divisor = quotient;
  // A tie goes to the even count: 4 Hz gives 298295 remainder 2, which rounds up to 298296.
  if (twice_remainder > frequency_hz || (twice_remainder == frequency_hz && quotient % 2 != 0)) {
    ++divisor;
  }
  return static_cast<std::int32_t>(divisor);
}

std::int64_t sample_at_or_after_clock(std::int64_t clock, std::int32_t sample_rate_hz) {
  // Smallest n with n * timer_clock_hz / rate >= clock, i.e. ceil(clock * rate / timer_clock_hz).
  const std::int64_t scaled = clock * sample_rate_hz;
  // Division truncates toward zero, so only the non-negative case needs the bias to round up:
  // clock 2048 at 48000 Hz is 82.39, giving sample 83.
  return scaled >= 0 ? (scaled + timer_clock_hz - 1) / timer_clock_hz
                     : -((-scaled) / timer_clock_hz);
}

std::int64_t clock_of_sample(std::int64_t sample, std::int32_t sample_rate_hz) {
  const std::int64_t scaled = sample * timer_clock_hz;
  return scaled >= 0 ? scaled / sample_rate_hz : -((-scaled + sample_rate_hz - 1) / sample_rate_hz);
}

}  // namespace lilypads
