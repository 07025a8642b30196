// The performance's outline as its behaviour is told, written out here apart from the show's own
// tables, so that the tests of the whole performance hold the show against something it did not
// make: the phases' lengths and tone rules, the count of every beat, the tones each beat queues.
#pragma once

namespace lilypads::testing {

struct OutlinePhase {
  int beats;
  bool singing;  // a long beat then queues a grace tone and a sung note before its chirp
};

inline constexpr int outline_phase_count = 7;
inline constexpr OutlinePhase song_outline[outline_phase_count] = {
    {30, false}, {90, true}, {20, false}, {90, true}, {20, false}, {180, true}, {20, false}};

// The count of the performance's beat n (0 first): 1 to 5, then 6, 2, 3, 4, 5 over and over.
constexpr int outline_count(int n) {
  if (n < 5) return n + 1;
  const int in_bar = (n - 5) % 5;
  return in_bar == 0 ? 6 : in_bar + 1;
}

// How many tones a beat queues, its chirp included: two, or three on a long beat while singing.
constexpr int outline_tones(const OutlinePhase& phase, int count) {
  return phase.singing && count == 6 ? 3 : 2;
}

}  // namespace lilypads::testing
