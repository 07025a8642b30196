#include "platform/rounding.h"

#include <cfenv>

namespace lilypads {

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
