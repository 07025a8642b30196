// Every glance's four plot_point calls, in the order made, and where they fall among the tones of
// the whole performance, against the glances' table written out apart from the show's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/virtual/virtual_host.h"
#include "platform/screen.h"
#include "show/show.h"
#include "show/state.h"
#include "tests/support/song_outline.h"

namespace lilypads {
namespace {

// One call the show made: a plot_point (x, y, colour) or a tone queued (tone set).
struct Call {
  bool tone = false;
  int x = 0, y = 0, colour = 0;
  friend bool operator==(const Call&, const Call&) = default;
};

std::vector<Call> calls;

std::string describe(const Call& call) {
  if (call.tone) return "a tone";
  char text[40];
  std::snprintf(text, sizeof text, "(%d,%d) colour %d", call.x, call.y, call.colour);
  return text;
}

}  // namespace
}  // namespace lilypads

// The linker's --wrap names: __real_ is the function itself, __wrap_ what its callers reach.
extern "C" {
void __real__ZN8lilypads10plot_pointENS_11ScreenPointEiSt15source_location(lilypads::ScreenPoint p,
                                                                           int colour,
                                                                           lilypads::CallSite site);
void __wrap__ZN8lilypads10plot_pointENS_11ScreenPointEiSt15source_location(
    lilypads::ScreenPoint p, int colour, lilypads::CallSite site) {
  lilypads::calls.push_back({false, p.x, p.y, colour});
  __real__ZN8lilypads10plot_pointENS_11ScreenPointEiSt15source_location(p, colour, site);
}
void __real__ZN8lilypads4host11tone_queuedERKNS_4ToneE(const lilypads::Tone& tone);
void __wrap__ZN8lilypads4host11tone_queuedERKNS_4ToneE(const lilypads::Tone& tone) {
  lilypads::calls.push_back({true});
  __real__ZN8lilypads4host11tone_queuedERKNS_4ToneE(tone);
}
}

namespace lilypads {
namespace {

// A glance: its phase (0 for the pupil reset after phase 4), its count, its four calls in order.
struct Glance {
  int phase, count;
  Call calls[4];
};

// A pupil pixel painted black, or erased in the eye's light red.
Call draw(int x, int y) {
  return {false, x, y, 0};
}
Call erase(int x, int y) {
  return {false, x, y, 12};
}

const Glance glance_table[] = {
    {1, 3, {erase(152, 125), erase(163, 125), draw(154, 124), draw(165, 124)}},
    {1, 6, {erase(154, 124), erase(165, 124), draw(152, 125), draw(163, 125)}},
    {2, 3, {erase(154, 124), erase(165, 124), draw(156, 125), draw(167, 125)}},
    {2, 6, {erase(156, 125), erase(167, 125), draw(154, 124), draw(165, 124)}},
    {4, 3, {erase(156, 125), erase(167, 125), draw(152, 125), draw(163, 125)}},
    {4, 6, {erase(152, 125), erase(163, 125), draw(156, 125), draw(167, 125)}},
    {0, 0, {erase(152, 125), erase(163, 125), draw(154, 124), draw(165, 124)}},
    {6, 2, {erase(154, 124), erase(165, 124), draw(152, 125), draw(163, 125)}},
    // The one glance that draws before it erases: for a moment each eye shows two pupils.
    {6, 3, {draw(152, 123), draw(163, 123), erase(152, 125), erase(163, 125)}},
    {6, 4, {erase(152, 123), erase(163, 123), draw(156, 123), draw(167, 123)}},
    {6, 5, {erase(156, 123), erase(167, 123), draw(156, 125), draw(167, 125)}},
    {6, 6, {erase(156, 125), erase(167, 125), draw(154, 124), draw(165, 124)}},
};

struct Expected {
  Call call;
  std::string where;
};

void add_glance(std::vector<Expected>& expected, int phase, int count, const std::string& where) {
  for (const Glance& glance : glance_table) {
    if (glance.phase != phase || glance.count != count) continue;
    for (const Call& call : glance.calls)
      expected.push_back({call, where});
  }
}

// The performance's calls from its first tone on: each beat's glance, if any, then its tones; the
// pupil reset after phase 4; the final tone.
std::vector<Expected> expected_calls() {
  std::vector<Expected> expected;
  int beat = 0;
  for (int phase = 1; phase <= testing::outline_phase_count; ++phase) {
    const testing::OutlinePhase& outline = testing::song_outline[phase - 1];
    for (int i = 0; i < outline.beats; ++i, ++beat) {
      const int count = testing::outline_count(beat);
      const std::string where = "phase " + std::to_string(phase) + " beat " +
                                std::to_string(i + 1) + " count " + std::to_string(count);
      add_glance(expected, phase, count, where);
      for (int t = 0; t < testing::outline_tones(outline, count); ++t)
        expected.push_back({Call{true}, where});
    }
    if (phase == 4) add_glance(expected, 0, 0, "the pupil reset");
  }
  expected.push_back({Call{true}, "the final tone"});
  return expected;
}

TEST(PerformanceCalls, EveryGlanceDrawsItsFourPointsInOrderOnItsBeat) {
  calls.clear();
  virtual_host::run(run_show, virtual_host::resetting(reset_show_state));
  // The scene's calls come first, and the first two beats draw nothing.
  std::size_t first_tone = 0;
  while (first_tone < calls.size() && !calls[first_tone].tone)
    ++first_tone;
  const std::vector<Call> performance(calls.begin() + static_cast<std::ptrdiff_t>(first_tone),
                                      calls.end());
  const std::vector<Expected> expected = expected_calls();
  std::size_t points = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(i, performance.size()) << "the run ended early, before " << expected[i].where;
    ASSERT_EQ(performance[i], expected[i].call)
        << "call " << i << " of the performance, " << expected[i].where << ": "
        << describe(performance[i]) << " instead of " << describe(expected[i].call);
    points += expected[i].call.tone ? 0 : 1;
  }
  EXPECT_EQ(performance.size(), expected.size()) << "calls after the final tone";
  EXPECT_EQ(points, 264u * 4);
}

}  // namespace
}  // namespace lilypads
