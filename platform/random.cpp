#include "platform/random.h"

namespace lilypads {

namespace {

// The linear congruential generator's constants, modulo 2^24.
constexpr std::uint32_t random_multiplier = 16'598'013;
constexpr std::uint32_t random_increment = 12'820'163;
constexpr std::uint32_t random_modulus_mask = (1u << 24) - 1;
constexpr float random_scale = 1.0f / 16'777'216.0f;  // 2^-24: a 24-bit state is exact in a float

std::uint32_t random_state = random_start_state;

}  // namespace

float random_unit() {
  const std::uint64_t next = std::uint64_t{random_state} * random_multiplier + random_increment;
  random_state = static_cast<std::uint32_t>(next) & random_modulus_mask;
  return static_cast<float>(random_state) * random_scale;
}

void reset_random() {
  random_state = random_start_state;
}

}  // namespace lilypads
