// Where the pupils are at every beat of the whole performance, as the picture shows them, held
// against a table written out from the behaviour of the glances rather than from the show's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/record/recorder.h"
#include "platform/screen.h"
#include "show/singer.h"
#include "tests/support/song_outline.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

enum class Pupils { none, centre, lower_left, lower_right, upper_left, upper_right };

struct PupilPixels {
  ScreenPoint left, right;
};

PupilPixels pixels_of(Pupils pupils) {
  switch (pupils) {
    case Pupils::centre:
      return {{154, 124}, {165, 124}};
    case Pupils::lower_left:
      return {{152, 125}, {163, 125}};
    case Pupils::lower_right:
      return {{156, 125}, {167, 125}};
    case Pupils::upper_left:
      return {{152, 123}, {163, 123}};
    case Pupils::upper_right:
      return {{156, 123}, {167, 123}};
    case Pupils::none:
      break;
  }
  return {{-1, -1}, {-1, -1}};
}

using enum Pupils;

// Where the pupils are once a beat of each phase has drawn its glance, by the beat's count (2 to
// 6). The performance's first two beats (counts 1 and 2) show none; the pupil reset after phase 4
// leaves them at centre; the eye fill after phase 6 covers them for good.
struct PhasePupils {
  Pupils after_count[7];
};
constexpr PhasePupils expected_pupils[testing::outline_phase_count] = {
    {{none, none, lower_left, centre, centre, centre, lower_left}},
    {{none, none, centre, lower_right, lower_right, lower_right, centre}},
    {{none, none, lower_right, lower_right, lower_right, lower_right, lower_right}},
    {{none, none, lower_right, lower_left, lower_left, lower_left, lower_right}},
    {{none, none, centre, centre, centre, centre, centre}},
    // Clockwise on the screen: up the left, across the top, down the right, back to the middle.
    {{none, none, lower_left, upper_left, upper_right, lower_right, centre}},
    {{none, none, none, none, none, none, none}},
};

// The eyes as they should stand: the finished scene's eyes, pupils painted in black; after the
// eye fill, their light-red interiors turned red.
std::vector<std::string> eye_faults(const Framebuffer& screen, const Framebuffer& scene,
                                    Pupils pupils, bool filled) {
  const PupilPixels pupil = pixels_of(pupils);
  std::vector<std::string> faults;
  for (const ScreenPoint centre : {left_eye_centre, right_eye_centre}) {
    for (int y = centre.y - 3; y <= centre.y + 3; ++y) {
      for (int x = centre.x - 4; x <= centre.x + 4; ++x) {
        const ScreenPoint p{x, y};
        std::uint8_t expected = testing::pixel(scene, x, y);
        if (p == pupil.left || p == pupil.right) {
          expected = black;
        } else if (filled && expected == light_red) {
          expected = red;
        }
        const std::uint8_t actual = testing::pixel(screen, x, y);
        if (actual != expected) {
          char fault[48];
          std::snprintf(fault, sizeof fault, "(%d,%d) is colour %d, not %d", x, y, actual,
                        expected);
          faults.emplace_back(fault);
        }
      }
    }
  }
  return faults;
}

TEST(Pupils, StandWhereTheGlancesPutThemAtEveryBeatOfThePerformance) {
  const virtual_host::Run recording = record_show();
  const Framebuffer& scene = virtual_host::screen_at(recording, performance_start_clock(recording));
  const auto& tones = recording.tones;
  std::size_t first_tone = 0;
  int beat = 0;
  int checked = 0;
  for (int phase = 1; phase <= testing::outline_phase_count; ++phase) {
    const testing::OutlinePhase& outline = testing::song_outline[phase - 1];
    for (int i = 0; i < outline.beats; ++i, ++beat) {
      const int count = testing::outline_count(beat);
      ASSERT_LT(first_tone, tones.size());
      // A beat draws its glance and then waits to queue its first tone: the picture taken as
      // that wait begins shows the glance done.
      const Framebuffer& screen =
          virtual_host::screen_at(recording, tones[first_tone].queued_clock);
      const Pupils pupils = beat < 2 ? none : expected_pupils[phase - 1].after_count[count];
      const auto faults = eye_faults(screen, scene, pupils, phase == 7);
      EXPECT_TRUE(faults.empty()) << "phase " << phase << ", beat " << i + 1 << " (count " << count
                                  << "): " << faults.size() << " pixels differ, first "
                                  << faults.front();
      ++checked;
      first_tone += static_cast<std::size_t>(testing::outline_tones(outline, count));
    }
  }
  EXPECT_EQ(checked, 450);
  EXPECT_EQ(first_tone + 1, tones.size()) << "the final tone follows the last beat";
  EXPECT_TRUE(eye_faults(recording.screens.latest, scene, none, true).empty());
}

}  // namespace
}  // namespace lilypads
