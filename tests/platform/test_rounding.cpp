// Where exact arithmetic then one rounding gives a different pixel row or frequency than plain
// single precision would, through the show's own functions; and that a run computes the same
// whatever rounding mode its caller left.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#include "app/record/recorder.h"
#include "platform/screen.h"
#include "show/backdrop.h"
#include "show/song.h"

namespace lilypads {
namespace {

// A random value k / 2^24, as random_unit makes them.
float unit(double k) {
  return static_cast<float>(std::ldexp(k, -24));
}

TEST(BackdropCoordinates, AreFormedExactlyThenRoundedOnceToAPixel) {
  enum Axis { x, sky, ground };
  struct Case {
    Axis axis;
    double k;  // r = k / 2^24
    int pixel;
  };
  const Case cases[] = {
      {x, 1 << 17, 2},            // 1/128: exactly 2.5, a half to the even 2
      {x, 16'777'215, 320},       // just below 1: 319.99998 rounds to 320, off the screen
      {x, 0, 0},                  //
      {ground, 0, 159},           // the slab's top row
      {ground, 1 << 20, 162},     // 1/16: 161.5, a half to the even 162
      {ground, 1'048'575, 162},   // 1/16 - 2^-24: 161.4999976, which is 161.5 in single precision
      {ground, 3'565'155, 167},   // 167.4999848; r * 40 rounded first would give 167.5, row 168
      {ground, 4'823'453, 171},   // 170.5000081 is 170.5000153; r * 40 rounded first: 170.5, 170
      {ground, 16'777'215, 199},  // 198.9999976: the bottom row
      {sky, 16'777'215, 158},     // 157.9999906: directly above the slab
      {sky, 1 << 23, 79},         // 1/2: exactly 79
  };
  for (const Case& c : cases) {
    const float r = unit(c.k);
    const float value = c.axis == x ? backdrop_x(r) : c.axis == sky ? sky_y(r) : ground_y(r);
    // real_point rounds both coordinates the same way; the value goes in as each in turn.
    const ScreenPoint p = real_point(value, value);
    EXPECT_EQ(p.x, c.pixel) << "axis " << c.axis << ", k = " << c.k << ": " << value;
  }
}

TEST(SongFrequencies, AreFormedExactlyThenRoundedOnceHalvesToEven) {
  struct Case {
    double k;  // r = k / 2^24
    int sung_hz, chirp_hz;
  };
  const Case cases[] = {
      {0, 37, 500},
      {16'777'215, 737, 1100},  // the largest value below 1
      {1 << 21, 124, 575},      // 1/8: 124.5 to the even 124; a chirp of exactly 575
      {3 << 21, 300, 725},      // 3/8: 299.5 to the even 300
      {1 << 20, 81, 538},       // 1/16: 80.75; a chirp of 537.5, to the even 538
      {3 << 20, 168, 612},      // 3/16: 168.25; a chirp of 612.5, to the even 612
      // 42.5000007 is 43 Hz; the sum rounded to single precision first is 42.5, so 42.
      {131'821, 43, 505},
      // 51.4999981 is 51 Hz, not the 52 of a single-precision 51.5.
      {347'528, 51, 512},
      // A chirp of 501.4999986 is 501 Hz, not the 502 of a single-precision 501.5.
      {41'943, 39, 501},
  };
  for (const Case& c : cases) {
    const float r = unit(c.k);
    EXPECT_EQ(sung_frequency_hz(r), c.sung_hz) << "k = " << c.k;
    EXPECT_EQ(chirp_frequency_hz(r), c.chirp_hz) << "k = " << c.k;
  }
}

// Restores round-to-nearest however the test ends.
struct RoundingMode {
  explicit RoundingMode(int mode) { std::fesetround(mode); }
  ~RoundingMode() { std::fesetround(FE_TONEAREST); }
  RoundingMode(const RoundingMode&) = delete;
  RoundingMode& operator=(const RoundingMode&) = delete;
};

TEST(RoundingMode, AWholeRunIsTheSameUnderAnyModeAndLeavesTheCallersModeAlone) {
  const virtual_host::Run nearest = record_show();
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    virtual_host::Run run;
    int mode_after = -1;
    {
      const RoundingMode rounding(mode);
      run = record_show();
      mode_after = std::fegetround();
    }
    EXPECT_EQ(mode_after, mode);
    ASSERT_EQ(run.tones.size(), nearest.tones.size()) << "mode " << mode;
    int differing_tones = 0;
    for (std::size_t i = 0; i < run.tones.size(); ++i) {
      const Tone& a = run.tones[i];
      const Tone& b = nearest.tones[i];
      differing_tones += a.frequency_hz != b.frequency_hz || a.periods != b.periods ||
                         a.start_clock != b.start_clock;
    }
    EXPECT_EQ(differing_tones, 0) << "mode " << mode;
    EXPECT_EQ(virtual_host::screen_at(run, performance_start_clock(run)),
              virtual_host::screen_at(nearest, performance_start_clock(nearest)))
        << "the scene, mode " << mode;
    EXPECT_EQ(run.end_clock, nearest.end_clock);
  }
}

}  // namespace
}  // namespace lilypads
