#include "platform/rounding.h"

#include <cfenv>
#include <cmath>

namespace lilypads {

std::int16_t round_to_int(double value, CallSite site) {
  // Ties to even is the default floating-point rounding mode; nearbyint honours it exactly.
  const double rounded = std::nearbyint(value);
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) fail(Failure::overflow, site);
  return static_cast<std::int16_t>(rounded);
}

void set_round_to_nearest() {
  std::fesetround(FE_TONEAREST);
}

RoundToNearestScope::RoundToNearestScope() : previous_mode_(std::fegetround()) {
  set_round_to_nearest();
}

RoundToNearestScope::~RoundToNearestScope() {
  std::fesetround(previous_mode_);
}

}  // namespace lilypads
