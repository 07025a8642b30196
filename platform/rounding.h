// The floating-point rounding mode the show's arithmetic needs, and the conversion of reals to
// integers. Its rules (an exact result rounded
// once to single precision, round_to_int's halves to the even neighbour, tone lengths and radii
// rounded likewise) hold only while the processor rounds to nearest. A program starts so, but a
// library or a caller may have changed it; each host therefore sets it where a run begins.
#pragma once

#include <cstdint>

#include "platform/failure.h"

namespace lilypads {

// The nearest 16-bit signed integer, a half to the even neighbour. Outside -32768..32767 (NaN
// included): "Overflow".
std::int16_t round_to_int(double value, CallSite site = CallSite::current());

// Makes the calling thread round to nearest, ties to even (threads it starts later inherit it).
// Each program does this where it starts (the desktop host, the recorder for the sound and
// pictures it makes from a run).
void set_round_to_nearest();

// Rounds to nearest from construction on and puts back the mode it found when it ends. The
// virtual-clock host holds one for each run, so a run gives the same results whatever mode its
// caller left, and the caller's mode survives it.
class RoundToNearestScope {
 public:
  RoundToNearestScope();
  ~RoundToNearestScope();
  RoundToNearestScope(const RoundToNearestScope&) = delete;
  RoundToNearestScope& operator=(const RoundToNearestScope&) = delete;

 private:
  int previous_mode_;
};

}  // namespace lilypads
