// The services at and beyond the limits of their arguments: whatever a caller passes, a service
// either does its work or ends the run with the error its rule names. Several cases here are
// inputs the fuzz target (fuzz/) found to crash or misbehave before their fix.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/host/virtual/virtual_host.h"
#include "platform/pause.h"
#include "platform/random.h"
#include "platform/screen.h"
#include "platform/sound.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

using testing::point;

constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The failure a run ended with, or nullopt when it ran to its end.
std::optional<Failure> failure_of(const std::function<void()>& body) {
  const virtual_host::Run recording = virtual_host::run(body);
  for (const Failure failure :
       {Failure::illegal_function_call, Failure::overflow, Failure::out_of_memory}) {
    if (recording.failure_report.starts_with(std::string("\r\n") + failure_message(failure))) {
      EXPECT_EQ(recording.exit_status, failure_exit_status);
      return failure;
    }
  }
  EXPECT_TRUE(recording.failure_report.empty()) << recording.failure_report;
  return std::nullopt;
}

struct Case {
  const char* name;
  std::function<void()> call;
  std::optional<Failure> expected;
};

void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::optional<Failure> actual = failure_of(c.call);
    EXPECT_EQ(actual.has_value(), c.expected.has_value()) << c.name;
    if (actual && c.expected) {
      EXPECT_STREQ(failure_message(*actual), failure_message(*c.expected)) << c.name;
    }
  }
}

TEST(Coordinates, OutsideSixteenBitsAreAnOverflowForEveryOperation) {
  // Before the rule, a line between far ends overflowed int arithmetic, and a line across the
  // int range looped four billion times.
  const ScreenPoint origin{0, 0};
  expect_outcomes({
      {"line across the int range", [&] { draw_line(point(int_min, 0), point(int_max, 0), white); },
       Failure::overflow},
      {"line across 16 bits", [&] { draw_line(point(-32768, -32768), point(32767, 32767), white); },
       std::nullopt},
      {"line end beyond 16 bits", [&] { draw_line(origin, point(0, 32768), white); },
       Failure::overflow},
      {"line_to beyond 16 bits", [&] { draw_line_to(point(-32769, 0), white); }, Failure::overflow},
      {"point at 16-bit limits", [&] { plot_point(point(-32768, 32767), white); }, std::nullopt},
      {"point beyond 16 bits", [&] { plot_point(point(32768, 0), white); }, Failure::overflow},
      {"box corner beyond 16 bits", [&] { draw_box(origin, point(65536, 10), white); },
       Failure::overflow},
      {"filled box corner beyond 16 bits", [&] { fill_box(point(0, int_min), origin, white); },
       Failure::overflow},
      {"circle centre beyond 16 bits", [&] { draw_circle(point(int_max, 0), 1.0f, white); },
       Failure::overflow},
      {"largest circle at the far corner",
       [&] { draw_circle(point(32767, 32767), 32767.0f, white); }, std::nullopt},
      {"fill seed beyond 16 bits", [&] { flood_fill(point(-40000, 0), red, white); },
       Failure::overflow},
  });
}

TEST(Arguments, TheFirstFaultInArgumentOrderIsTheOneReported) {
  expect_outcomes({
      {"point before colour", [] { plot_point(point(40000, 0), 16); }, Failure::overflow},
      {"radius overflow before colour", [] { draw_circle(point(0, 0), 40000.0f, -1); },
       Failure::overflow},
      {"centre before radius", [] { draw_circle(point(0, 40000), -1.0f, white); },
       Failure::overflow},
      {"seed before colours", [] { flood_fill(point(0, 40000), 16, 16); }, Failure::overflow},
  });
}

TEST(Reals, NaNAndInfinitiesFollowTheRoundingRules) {
  expect_outcomes({
      {"real point NaN", [] { real_point(nan, 0.0f); }, Failure::overflow},
      {"real point infinity", [] { real_point(0.0f, inf); }, Failure::overflow},
      {"real point minus infinity", [] { real_point(-inf, 0.0f); }, Failure::overflow},
      // Infinity rounds above 32767; minus infinity is negative.
      {"radius infinity", [] { draw_circle(point(10, 10), inf, white); }, Failure::overflow},
      {"radius minus infinity", [] { draw_circle(point(10, 10), -inf, white); },
       Failure::illegal_function_call},
      {"radius minus zero", [] { draw_circle(point(10, 10), -0.0f, white); }, std::nullopt},
      {"tone of minus zero ticks: duration 0", [] { play_tone(440, -0.0f); }, std::nullopt},
  });
}

TEST(FillQueue, CapacitiesBeyondTheScreenOrBelowOneAreBounded) {
  // An int-max capacity once asked for a 8 GiB queue; a screen-sized one is all a fill uses.
  int painted = 0;
  EXPECT_FALSE(failure_of([&] { painted = flood_fill_with_queue({0, 0}, blue, white, int_max); }));
  EXPECT_EQ(painted, screen_pixel_count);

  // Below 1 the queue holds one pixel: enough for an isolated pixel, not for a row of three
  // filled from its middle (both neighbours are queued at once).
  const auto fill_row = [](int length, int capacity) {
    return [=] {
      fill_box({0, 0}, {length + 1, 2}, white);
      draw_line({1, 1}, {length, 1}, black);
      flood_fill_with_queue({(length + 1) / 2, 1}, red, white, capacity);
    };
  };
  expect_outcomes({
      {"one pixel, capacity 0", fill_row(1, 0), std::nullopt},
      {"one pixel, capacity int-min", fill_row(1, int_min), std::nullopt},
      {"three pixels, capacity 0", fill_row(3, 0), Failure::out_of_memory},
      {"three pixels, capacity 2", fill_row(3, 2), std::nullopt},
  });
}

TEST(WaitSeconds, AnyCountReturnsOnItsTickOrAtOnce) {
  // From a clock inside tick 3. The longest pause is round(18.2 * (2^31 - 1)) = 39,084,202,375
  // ticks: far beyond 32 bits, and still exact on the 64-bit clock.
  const std::int64_t start = 3 * clocks_per_system_tick + 100;
  const std::pair<std::int32_t, std::int64_t> cases[] = {
      {std::numeric_limits<std::int32_t>::min(), start},
      {-1, start},
      {0, start},
      {std::numeric_limits<std::int32_t>::max(), (3 + 39'084'202'375) * clocks_per_system_tick},
  };
  for (const auto& [seconds, expected_end] : cases) {
    const virtual_host::Run recording = virtual_host::run([&] {
      host::wait_until(start);
      wait_seconds(seconds);
    });
    EXPECT_EQ(recording.end_clock, expected_end) << seconds;
  }
}

}  // namespace
}  // namespace lilypads
