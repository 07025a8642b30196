// The timed pause: the show's one wait that is not paced by the tone queue, counted in system
// clock ticks, and the only moment the show notices a key.
#pragma once

#include <cstdint>

namespace lilypads {

// Returns on the k-th system clock tick after the call, k = pause_ticks(seconds), or at once when
// a key is pressed meanwhile (not one typed before). Queued tones keep sounding. A count of 0 or
// less returns at once.
void wait_seconds(std::int32_t seconds);

// The tick count wait_seconds waits for: 18 * seconds + seconds / 5 rounded to nearest (55 for
// 3 s); 0 for a count of 0 or less.
std::int64_t pause_ticks(std::int32_t seconds);

}  // namespace lilypads
