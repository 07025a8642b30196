// The random source.
#pragma once

#include <cstdint>

namespace lilypads {

// The random source's state at program start; it is never reseeded.
inline constexpr std::uint32_t random_start_state = 327680;

// Advances the 24-bit state s to (s * 16598013 + 12820163) mod 2^24 and returns s / 2^24, a
// single-precision real in [0, 1). Every run yields the same sequence.
float random_unit();

// Back to the start state, as at program start.
void reset_random();

}  // namespace lilypads
