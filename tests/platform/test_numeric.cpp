// The random source and the conversion of reals to 16-bit integers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/host/virtual/virtual_host.h"
#include "platform/random.h"
#include "platform/rounding.h"
#include "platform/screen.h"
#include "show/backdrop.h"

namespace lilypads {
namespace {

// The random source keeps its state between calls, so each test of it calls reset_random() first.
// Without that, the expected values would depend on which tests ran before.
TEST(RandomUnit, FirstValuesPlaceTheBackdropsFirstFourPoints) {
  // The night backdrop's first pass turns the first eight values into these four pixels: two
  // sky points, then two ground specks.
  reset_random();
  struct Expected {
    bool ground;
    int x, y;
  };
  const Expected points[] = {{false, 226, 84}, {false, 185, 46}, {true, 97, 190}, {true, 4, 189}};
  for (const Expected& p : points) {
    // Each point takes two draws, x first and then y. Separate statements fix that order, which
    // C++ would leave open between the arguments of one call.
    const float x = backdrop_x(random_unit());
    const float r = random_unit();
    const float y = p.ground ? ground_y(r) : sky_y(r);
    EXPECT_EQ(real_point(x, y), (ScreenPoint{p.x, p.y}));
  }
}

TEST(RandomUnit, StaysInTheUnitIntervalOnTwentyFourBits) {
  reset_random();
  for (int i = 0; i < 100'000; ++i) {
    const float r = random_unit();
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    // Scaling by 2^24 only changes a float's exponent, so the product is exact and any fraction
    // left comes from the value itself.
    const float scaled = r * 16'777'216.0f;
    ASSERT_EQ(scaled, std::floor(scaled)) << "not a multiple of 2^-24";
  }
}

TEST(RandomUnit, StartsFromTheSameStateEveryRun) {
  reset_random();
  const float first = random_unit();
  const float second = random_unit();
  reset_random();
  EXPECT_EQ(random_unit(), first);
  EXPECT_EQ(random_unit(), second);
  // A source stuck on one value would pass both comparisons above.
  EXPECT_NE(first, second);
}

TEST(RoundToInt, RoundsToNearestWithHalvesToEven) {
  const std::pair<double, int> cases[] = {
      {2.5, 2},     {3.5, 4},         {-2.5, -2},         {-3.5, -4},
      {0.49999, 0}, {124.5, 124},     {299.5, 300},       {537.5, 538},
      {612.5, 612}, {32767.4, 32767}, {-32768.5, -32768}, {42.50000071525574, 43},
      {-0.4, 0},
  };
  // A tie goes to the even neighbour: 612.5 gives 612, but 537.5 gives 538. -32768.5 ties to
  // -32768 and so still fits.
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(round_to_int(value), expected) << value;
}

TEST(RoundToInt, BeyondSixteenBitsIsAnOverflow) {
  // The limit applies after rounding: 32767.5 ties to 32768 and -32768.51 rounds to -32769, both
  // just out of range.
  const double cases[] = {32767.5,
                          -32768.51,
                          1e10,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (const double value : cases) {
    // The overflow ends the run, so each value gets its own.
    const virtual_host::Run recording = virtual_host::run([&] { round_to_int(value); });
    EXPECT_EQ(recording.exit_status, failure_exit_status) << value;
    EXPECT_TRUE(recording.failure_report.starts_with("\r\nOverflow in module LILYPADS at address "))
        << value;
  }
}

}  // namespace
}  // namespace lilypads
