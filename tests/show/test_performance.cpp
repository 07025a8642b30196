// The performance as played on the virtual clock: the song's tones, the beat counter, the
// glances and when the picture shows them.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "app/record/recorder.h"
#include "platform/random.h"
#include "platform/screen.h"
#include "show/beats.h"
#include "show/show.h"
#include "show/singer.h"
#include "show/song.h"
#include "show/state.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

// A run of the show's own parts starts, like the whole show, from the show's program start.
const virtual_host::Options show_from_start = virtual_host::resetting(reset_show_state);

constexpr std::int64_t period = clocks_per_tone_period;
constexpr std::uint16_t grace_periods = 10;   // 0.3 ticks
constexpr std::uint16_t sung_periods = 187;   // 5.7 ticks
constexpr std::uint16_t chirp_periods = 6;    // 0.2 ticks
constexpr std::uint16_t final_periods = 594;  // 18 ticks

using testing::whole_show;

const std::vector<Tone>& tones() {
  return whole_show().tones;
}

// Where the pupils are on a screen: the position whose two pixels are both black, if exactly one.
std::optional<PupilPosition> pupils(const Framebuffer& screen) {
  std::optional<PupilPosition> found;
  for (const PupilPosition p :
       {PupilPosition::centre, PupilPosition::lower_left, PupilPosition::lower_right,
        PupilPosition::upper_left, PupilPosition::upper_right}) {
    const ScreenPoint l = pupil_pixel(p, 0);
    const ScreenPoint r = pupil_pixel(p, 1);
    if (testing::pixel(screen, l.x, l.y) == black && testing::pixel(screen, r.x, r.y) == black) {
      if (found) return std::nullopt;
      found = p;
    }
  }
  return found;
}

TEST(Song, MakesTheseCallsAndDrawsExactlyItsRandomValues) {
  EXPECT_EQ(tones().size(), 973u);
  // The performance takes values 8,801 to 9,610: the next draw is the 9,611th of the sequence.
  reset_random();
  float expected_next = 0.0f;
  for (int i = 0; i < 9'611; ++i)
    expected_next = random_unit();
  record_show();
  EXPECT_EQ(random_unit(), expected_next);
}

TEST(Song, OpensClosesAndSingsAsPlayed) {
  const auto& t = tones();
  ASSERT_EQ(t.size(), 973u);
  EXPECT_EQ(t[0].frequency_hz, 0);
  EXPECT_EQ(t[0].periods, 99) << "a 3-tick rest opens the show";
  const int first_chirps[] = {764, 827, 1037, 675, 765, 1050};
  for (std::size_t i = 0; i < std::size(first_chirps); ++i) {
    EXPECT_EQ(t[2 * i + 1].frequency_hz, first_chirps[i]) << "chirp " << i;
    EXPECT_EQ(t[2 * i + 1].periods, chirp_periods);
  }
  // Phase 1 is 30 beats of a rest and a chirp; phase 2 opens on a long beat with a sung note.
  EXPECT_EQ(t[60].frequency_hz, 552);
  EXPECT_EQ(t[60].periods, grace_periods);
  EXPECT_EQ(t[61].frequency_hz, 537);
  EXPECT_EQ(t[61].periods, sung_periods);
  EXPECT_EQ(t[62].frequency_hz, 667);

  std::vector<std::size_t> sung;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i].periods == sung_periods && t[i - 1].periods == grace_periods) {
      EXPECT_EQ(t[i - 1].frequency_hz, t[i].frequency_hz + 15) << "grace tone above note " << i;
      sung.push_back(i);
    }
  }
  ASSERT_EQ(sung.size(), 72u);
  EXPECT_EQ(t[sung.back()].frequency_hz, 201);
  EXPECT_EQ(t[sung.back() - 1].frequency_hz, 216);

  EXPECT_EQ(t[971].frequency_hz, 704) << "the last chirp";
  EXPECT_EQ(t[972].frequency_hz, 67);
  EXPECT_EQ(t[972].periods, final_periods);
  for (std::size_t i = 932; i < 971; i += 2) {
    EXPECT_EQ(t[i].frequency_hz, 67) << "phase 7 drones";
  }
}

TEST(Song, EveryFrequencyAndDurationIsInRange) {
  for (const Tone& tone : tones()) {
    const int f = tone.frequency_hz;
    EXPECT_TRUE(f == 0 || f == 67 || (f >= 37 && f <= 1100)) << f;
    EXPECT_TRUE(tone.periods == 6 || tone.periods == 10 || tone.periods == 99 ||
                tone.periods == 187 || tone.periods == 198 || tone.periods == 594)
        << tone.periods;
  }
}

TEST(ToneQueue, EveryCallReturnsInTheLastPeriodOfTheToneTwoCallsBeforeAndTonesNeverGap) {
  const auto& t = tones();
  EXPECT_EQ(t[0].queued_clock, 0);
  EXPECT_EQ(t[1].queued_clock, 0);
  for (std::size_t i = 1; i < t.size(); ++i) {
    ASSERT_EQ(t[i].start_clock, t[i - 1].end_clock) << "gap or overlap before tone " << i;
  }
  for (std::size_t i = 2; i < t.size(); ++i) {
    ASSERT_EQ(t[i].queued_clock, t[i - 2].end_clock - period) << "call " << i;
  }
  // As played the performance lasts about 97.1 s.
  const double seconds =
      static_cast<double>(t.back().end_clock - t.front().start_clock) / timer_clock_hz;
  EXPECT_NEAR(seconds, 97.1, 0.05);
}

TEST(ToneQueue, ThePauseBeginsAsTheFinalToneIsQueuedAndLastsFiftyFiveTicks) {
  const auto& t = tones();
  const std::int64_t pause_start = t.back().queued_clock;
  const std::int64_t expected_end =
      (pause_start / clocks_per_system_tick + 55) * clocks_per_system_tick;
  EXPECT_EQ(whole_show().end_clock, expected_end);
  EXPECT_EQ(whole_show().exit_status, 0);
  EXPECT_LT(t.back().end_clock, whole_show().end_clock) << "the final tone sounds out in the pause";
}

struct PhaseCounters {
  std::int16_t beat, loop;
};

TEST(BeatClock, CountsRunOnAcrossPhasesAndLoopCounterEndsAtBeatsPlusOne) {
  std::vector<PhaseCounters> after;
  std::int16_t beat_before = -1;
  virtual_host::run(
      [&] {
        draw_scene();
        beat_before = beat_counter;
        for (int phase = 1; phase <= song_phase_count; ++phase) {
          run_song_phase(phase);
          after.push_back({beat_counter, loop_counter});
        }
      },
      show_from_start);
  EXPECT_EQ(beat_before, 0);
  ASSERT_EQ(after.size(), 7u);
  for (int phase = 1; phase <= 7; ++phase) {
    EXPECT_EQ(after[phase - 1].beat, 5) << "phase " << phase;
    EXPECT_EQ(after[phase - 1].loop, song_phase(phase).beats + 1) << "phase " << phase;
  }
}

TEST(ShowState, EveryRunStartsFromZeroAndThePerformanceLeavesItSo) {
  // loop counter, beat counter, last sung pitch. The second run follows one that left them set.
  using State = std::array<int, 3>;
  for (int run = 1; run <= 2; ++run) {
    State at_start{-1, -1, -1}, at_end{};
    virtual_host::run(
        [&] {
          at_start = {loop_counter, beat_counter, last_sung_pitch};
          draw_scene();
          run_performance();
          at_end = {loop_counter, beat_counter, last_sung_pitch};
        },
        show_from_start);
    EXPECT_EQ(at_start, (State{0, 0, 0})) << "run " << run;
    // Phase 7's 20 beats, a bar's last count, and the 72nd sung note's pitch.
    EXPECT_EQ(at_end, (State{21, 5, 201})) << "run " << run;
  }
}

TEST(BeatClock, NextBeatCountsAndCloseLongBeatRestartsTheBar) {
  std::vector<int> counts;
  virtual_host::run(
      [&] {
        for (int beat = 0; beat < 12; ++beat) {
          const int count = next_beat();
          counts.push_back(count);
          if (count == long_beat_count) close_long_beat();
        }
      },
      show_from_start);
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 2}));
}

TEST(Glances, ThePerformanceDraws264GlancesAndTheEyeFill) {
  // Every drawing operation counts once: 1,056 points of 264 glances and two fills.
  std::uint64_t before = 0, after = 0;
  virtual_host::run(
      [&] {
        draw_scene();
        before = screen_version();
        run_performance();
        after = screen_version();
      },
      show_from_start);
  EXPECT_EQ(after - before, 264u * 4 + 2);
}

TEST(Glances, DrawFirstShowsTwoPupilsInEachEyeBetweenItsCalls) {
  const Framebuffer screen = testing::draw([] {
    draw_singer();
    draw_glance(PupilPosition::centre, PupilPosition::lower_left, GlanceOrder::erase_first);
    draw_glance(PupilPosition::lower_left, PupilPosition::upper_left, GlanceOrder::draw_first);
  });
  EXPECT_EQ(pupils(screen), PupilPosition::upper_left);
  EXPECT_EQ(testing::pixel(screen, 152, 125), light_red);
  EXPECT_EQ(testing::pixel(screen, 154, 124), light_red);
}

// The show clock at which the picture first shows the pupils at position p at or after clock.
std::optional<std::int64_t> first_shown(PupilPosition p, std::int64_t from_clock) {
  static const std::vector<testing::ScreenShot> shots = testing::screen_shots(whole_show().screens);
  for (const auto& shot : shots) {
    if (shot.clock >= from_clock && pupils(shot.pixels) == p) return shot.clock;
  }
  return std::nullopt;
}

TEST(Glances, ThePictureShowsEachGlanceAboutOneBeatEarly) {
  const auto& t = tones();
  // The pupils first appear at centre as the rest of beat 2 (tone 2) begins to sound.
  EXPECT_EQ(pupils(virtual_host::screen_at(whole_show(), 0)), std::nullopt);
  const auto appear = first_shown(PupilPosition::centre, 0);
  ASSERT_TRUE(appear.has_value());
  EXPECT_GE(*appear, t[2].start_clock - period);
  EXPECT_LE(*appear, t[2].start_clock);

  // The pupil reset is drawn as the last beat of phase 4 begins to sound. Phases 1 to 4 take
  // 60 + 198 + 40 + 198 tones; the last beat's random tone is the next-to-last of them.
  const std::size_t last_beat_of_phase_4 = 60 + 198 + 40 + 198 - 2;
  const auto reset = first_shown(PupilPosition::centre, t[last_beat_of_phase_4 - 2].start_clock);
  ASSERT_TRUE(reset.has_value());
  EXPECT_GE(*reset, t[last_beat_of_phase_4].start_clock - period);
  EXPECT_LE(*reset, t[last_beat_of_phase_4].start_clock);
}

TEST(EyeFill, TurnsBothEyesSolidRedAndTheyStaySoToTheEnd) {
  const Framebuffer& last = whole_show().screens.latest;
  for (const ScreenPoint centre : {left_eye_centre, right_eye_centre}) {
    EXPECT_EQ(testing::pixel(last, centre.x, centre.y), red);
    EXPECT_EQ(testing::region_size(last, centre), 27);
    for (int y = centre.y - 3; y <= centre.y + 3; ++y) {
      for (int x = centre.x - 4; x <= centre.x + 4; ++x) {
        const auto c = testing::pixel(last, x, y);
        EXPECT_TRUE(c != black && c != light_red) << x << "," << y;
      }
    }
  }
  // Drawn as the last beat of phase 6 begins to sound: one beat before the first drone.
  const auto& t = tones();
  const std::size_t first_drone = 932;
  ASSERT_EQ(t[first_drone].frequency_hz, 67);
  const auto shots = testing::screen_shots(whole_show().screens);
  std::optional<std::int64_t> filled;
  for (const auto& shot : shots) {
    if (testing::pixel(shot.pixels, left_eye_centre.x, left_eye_centre.y) == red) {
      filled = shot.clock;
      break;
    }
  }
  ASSERT_TRUE(filled.has_value());
  EXPECT_GE(*filled, t[first_drone - 2].start_clock - period);
  EXPECT_LE(*filled, t[first_drone - 2].start_clock);
}

}  // namespace
}  // namespace lilypads
