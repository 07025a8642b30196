#include "platform/pause.h"

#include "platform/host.h"
#include "platform/timeline.h"

namespace lilypads {

namespace {
// System clock ticks per second, as a fraction: 18 + 1/5 = 91/5.
constexpr std::int64_t ticks_per_5_seconds = 91;
}  // namespace

std::int64_t pause_ticks(std::int32_t seconds) {
  if (seconds <= 0) return 0;
  // 18.2 * s never ends in exactly one half, so rounding to nearest is (91 s + 2.5) / 5 floored.
  return (ticks_per_5_seconds * 2 * std::int64_t{seconds} + 5) / 10;
}

void wait_seconds(std::int32_t seconds) {
  const std::int64_t ticks = pause_ticks(seconds);
  if (ticks == 0) return;
  const std::int64_t now = host::now_clocks();
  const std::int64_t deadline = (now / clocks_per_system_tick + ticks) * clocks_per_system_tick;
  host::wait_until_or_key(deadline);
}

}  // namespace lilypads
