// The random source and the conversion of reals to integers.
#pragma once

#include <cstdint>

#include "platform/failure.h"

namespace lilypads {

// The random source's state at program start; it is never reseeded.
inline constexpr std::uint32_t random_start_state = 327680;

// Advances the 24-bit state s to (s * 16598013 + 12820163) mod 2^24 and returns s / 2^24, a
// single-precision real in [0, 1). Every run yields the same sequence.
float random_unit();

// The nearest 16-bit signed integer, a half to the even neighbour. Outside -32768..32767 (NaN
// included): "Overflow".
std::int16_t round_to_int(double value, CallSite site = CallSite::current());

// Back to the start state. Called by the offline host as each run begins (offline::record), and by
// the random source's own tests.
void reset_random();

}  // namespace lilypads
