// The drawing rules of the screen services, on tiny pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "platform/screen.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

using testing::draw;
using testing::pixel;
using testing::point;
using PixelSet = std::set<std::pair<int, int>>;

// Gathers coordinates into a set, so tests compare which pixels end up lit, whatever order they
// were drawn in or however often. Scanning stays within the screen, so points that fall off it can
// never appear in the result.
PixelSet pixels_of_colour(const Framebuffer& screen, int colour) {
  PixelSet set;
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      if (pixel(screen, x, y) == colour) set.insert({x, y});
    }
  }
  return set;
}

// One line to draw, with the pixels that must be white afterwards. The name is printed when the
// sets differ.
struct LineCase {
  const char* name;
  ScreenPoint start, end;
  PixelSet expected;
};

TEST(ScreenLine, SetsThePixelsOfTheLineRule) {
  // The first two cases share one expected set: swapping the ends must not move the step, which
  // falls between x = 1 and x = 2. The steep case lights one pixel per row instead of one per
  // column. The clipped case lists just the on-screen part, from x = 0.
  const LineCase cases[] = {
      {"shallow, drawn from its right end",
       {8, 1},
       {0, 0},
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}},
      {"the same line from its left end",
       {0, 0},
       {8, 1},
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}},
      {"steep, upwards", {0, 4}, {1, 0}, {{0, 4}, {1, 3}, {1, 2}, {1, 1}, {1, 0}}},
      {"diagonal", {2, 2}, {5, 5}, {{2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      {"single point", {7, 7}, {7, 7}, {{7, 7}}},
      {"vertical", {3, 5}, {3, 2}, {{3, 2}, {3, 3}, {3, 4}, {3, 5}}},
      {"partly off the left edge", {-2, 0}, {2, 0}, {{0, 0}, {1, 0}, {2, 0}}},
  };
  for (const LineCase& c : cases) {
    const Framebuffer screen = draw([&] {
      set_graphics_mode(graphics_mode_320x200x16);
      draw_line(c.start, c.end, white);
    });
    EXPECT_EQ(pixels_of_colour(screen, white), c.expected) << c.name;
  }
}

TEST(ScreenLine, ConsecutivePixelsTouchAndTheLastPointIsTheEnd) {
  // The line spans 307 columns but 199 rows, so x is the longer axis and each column from 3 to 310
  // gets one pixel.
  const ScreenPoint end{3, 199};
  ScreenPoint after{};
  const Framebuffer screen = draw([&] {
    draw_line({310, 0}, end, white);
    after = last_point();
  });
  EXPECT_EQ(after, end);
  const PixelSet set = pixels_of_colour(screen, white);
  EXPECT_EQ(set.size(), 308u);  // one pixel per column from 3 to 310
  for (const auto& [x, y] : set) {
    // Each pixel is checked against the column to its right, level or one row off. Column 310 is
    // the line's right end with nothing beyond it, so it is left out.
    if (x == 310) continue;
    const bool touches =
        set.count({x + 1, y}) || set.count({x + 1, y - 1}) || set.count({x + 1, y + 1});
    EXPECT_TRUE(touches) << x << "," << y;
  }
}

TEST(ScreenCircle, RadiusFourSetsTheSquashedOutline) {
  const Framebuffer screen = draw([] { draw_circle({10, 10}, 4.0f, white); });
  PixelSet expected;
  // Offsets from the centre, mirrored into all four quadrants below. The outline reaches 4 pixels
  // across but 3 down. Where an offset is 0 both signs give the same pixel and the set merges
  // them, leaving 2 + 2 + 4 * 4 = 20 pixels.
  for (const auto& [dx, dy] : {std::pair{4, 0}, {0, 3}, {4, 1}, {3, 2}, {2, 2}, {1, 3}}) {
    for (const int sx : {-1, 1}) {
      for (const int sy : {-1, 1})
        expected.insert({10 + sx * dx, 10 + sy * dy});
    }
  }
  EXPECT_EQ(pixels_of_colour(screen, white), expected);
}

// The expected column is the centre's 10 plus the rounded radius. A radius of 0.4 rounds to 0, so
// nothing lies right of the centre column.
TEST(ScreenCircle, RadiusIsRoundedHalfToEven) {
  // 4.5 rounds to 4 and 5.5 to 6: the outline's rightmost pixel shows the radius used.
  for (const auto& [radius, expected_right] : {std::pair{4.5f, 14}, {5.5f, 16}, {0.4f, 10}}) {
    const Framebuffer screen = draw([&] { draw_circle({10, 10}, radius, white); });
    // Starting from 0 makes an empty picture fail, since the smallest expected column is 10.
    int rightmost = 0;
    for (const auto& [x, y] : pixels_of_colour(screen, white))
      rightmost = std::max(rightmost, x);
    EXPECT_EQ(rightmost, expected_right) << radius;
  }
}

TEST(ScreenFill, StopsAtADiagonalOutlineAndRepaintsEverythingInside) {
  const Framebuffer screen = draw([] {
    // The grey ground covers rows and columns 0 to 20, so a leak past the diamond would show as
    // red on grey in its corners.
    fill_box({0, 0}, {20, 20}, light_grey);
    plot_point({9, 10}, white);          // inside: repainted whatever its colour
    draw_line({0, 10}, {10, 0}, green);  // a diagonal chain of corner-touching pixels
    draw_line({10, 0}, {20, 10}, green);
    draw_line({20, 10}, {10, 20}, green);
    draw_line({10, 20}, {0, 10}, green);
    // Green is the border colour. Grey and white pixels alike are painted over until green is met,
    // and steps between corner-touching pixels must not be taken.
    flood_fill({10, 10}, red, green);
  });
  EXPECT_EQ(pixel(screen, 2, 2), light_grey) << "outside the diamond";
  EXPECT_EQ(pixel(screen, 9, 10), red);
  EXPECT_EQ(pixel(screen, 0, 0), light_grey) << "the fill leaked across a corner";
  EXPECT_EQ(pixel(screen, 21, 10), black);
  // The inside is the pixels with |dx| + |dy| at most 9 from (10, 10), the green outline being at
  // 10. The exact count catches both a leak and a gap.
  EXPECT_EQ(testing::colour_counts(screen)[red], 181);  // 1 + 4 * (1 + 2 + ... + 9)
}

TEST(ScreenFill, NothingHappensFromABorderOrOffScreenSeed) {
  // The first seed lies on the green pixel plotted below; the others are one column beyond the
  // left and right edges.
  for (const ScreenPoint seed : {ScreenPoint{3, 3}, ScreenPoint{-1, 0}, ScreenPoint{320, 5}}) {
    // Starts at -1 so that the 0 expected later has to come from the fill's own return value.
    int painted = -1;
    ScreenPoint after{};
    const Framebuffer screen = draw([&] {
      plot_point({3, 3}, green);
      painted = flood_fill(seed, red, green);
      after = last_point();
    });
    EXPECT_EQ(painted, 0);
    EXPECT_EQ(testing::colour_counts(screen)[red], 0);
    // The last point moves to the seed even when nothing is painted or the seed is off the screen.
    EXPECT_EQ(after, seed);
  }
}

TEST(ScreenFill, AWholeScreenFillFitsTheQueue) {
  int painted = 0;
  // No pixel is white, so nothing stops the fill and its count must reach 320 * 200 = 64000. A
  // full queue would end the run before the count is assigned, leaving 0.
  draw([&] { painted = flood_fill({0, 0}, blue, white); });
  EXPECT_EQ(painted, screen_pixel_count);
}

TEST(ScreenBoxes, BoxBorderFilledBoxAndLastPoint) {
  ScreenPoint after_draw{}, after_fill{};
  const Framebuffer screen = draw([&] {
    // The corners come right one first, so the box must order them itself, yet the last point
    // stays the second corner as given. The inside, (2, 3) to (4, 3), is left unpainted.
    draw_box({5, 2}, {1, 4}, white);
    after_draw = last_point();
    fill_box({318, 198}, {400, 300}, red);  // clipped to the corner's 2 x 2 pixels
    after_fill = last_point();
  });
  EXPECT_EQ(pixels_of_colour(screen, white), (PixelSet{{1, 2},
                                                       {2, 2},
                                                       {3, 2},
                                                       {4, 2},
                                                       {5, 2},
                                                       {1, 3},
                                                       {5, 3},
                                                       {1, 4},
                                                       {2, 4},
                                                       {3, 4},
                                                       {4, 4},
                                                       {5, 4}}));
  EXPECT_EQ(pixels_of_colour(screen, red),
            (PixelSet{{318, 198}, {319, 198}, {318, 199}, {319, 199}}));
  EXPECT_EQ(after_draw, (ScreenPoint{1, 4}));
  // Clipping affects the painted pixels alone: the last point keeps the unclipped corner.
  EXPECT_EQ(after_fill, (ScreenPoint{400, 300}));
}

TEST(ScreenPoints, RealsRoundHalfToEvenAndOffScreenPointsAreSkipped) {
  ScreenPoint after{};
  const Framebuffer screen = draw([&] {
    plot_point(real_point(2.5f, 161.5f), white);   // (2, 162)
    plot_point(real_point(3.5f, 0.49f), white);    // (4, 0)
    plot_point(real_point(320.0f, 10.0f), white);  // beyond the right edge: nothing
    after = last_point();
  });
  EXPECT_EQ(pixels_of_colour(screen, white), (PixelSet{{2, 162}, {4, 0}}));
  // A skipped point still becomes the last point.
  EXPECT_EQ(after, (ScreenPoint{320, 10}));
}

TEST(ScreenMode, SettingTheModeAndClearingResetTheScreenAndLastPoint) {
  ScreenPoint after{};
  const Framebuffer screen = draw([&] {
    set_graphics_mode(graphics_mode_320x200x16);
    // Whitens the screen and moves the last point away, so the black screen and the centre point
    // (160, 100) checked below must come from clearing.
    fill_box({0, 0}, {319, 199}, white);
    clear_screen();
    after = last_point();
  });
  EXPECT_EQ(testing::colour_counts(screen)[black], screen_pixel_count);
  EXPECT_EQ(after, (ScreenPoint{160, 100}));
}

// A call that must fail, kept as a function so that it runs inside the virtual host, where its
// failure becomes an exit status and a report.
struct FailureCase {
  const char* name;
  std::function<void()> call;
  Failure expected;
};

TEST(ScreenFailures, EndTheProgramWithTheirError) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limits are those of a signed 16-bit integer. 32767.5 is a half and rounds to the even
  // 32768, one too many. A queue of 100 is too small for a blank screen, which the default queue
  // manages above.
  const FailureCase cases[] = {
      {"negative radius", [] { draw_circle(point(10, 10), -1.0f, white); },
       Failure::illegal_function_call},
      {"NaN radius", [&] { draw_circle(point(10, 10), nan, white); },
       Failure::illegal_function_call},
      {"radius rounding above 32767", [] { draw_circle(point(10, 10), 32767.5f, white); },
       Failure::overflow},
      {"real coordinate beyond 16 bits", [] { real_point(40000.0f, 0.0f); }, Failure::overflow},
      {"full fill queue", [] { flood_fill_with_queue(point(0, 0), red, white, 100); },
       Failure::out_of_memory},
      {"colour 16", [] { plot_point(point(0, 0), 16); }, Failure::illegal_function_call},
      {"mode other than 7", [] { set_graphics_mode(1); }, Failure::illegal_function_call},
  };
  for (const FailureCase& c : cases) {
    const virtual_host::Run recording = virtual_host::run(c.call);
    EXPECT_EQ(recording.exit_status, failure_exit_status) << c.name;
    // Compares just the start of the report, because more text follows the message.
    EXPECT_TRUE(
        recording.failure_report.starts_with(std::string("\r\n") + failure_message(c.expected)))
        << c.name << ": " << recording.failure_report;
  }
}

// The other side of the overflow case: 32767.49 rounds down to 32767, the largest value that fits.
TEST(ScreenFailures, ANormalRadiusJustBelowTheLimitIsAccepted) {
  const virtual_host::Run recording =
      virtual_host::run([] { draw_circle(point(160, 100), 32767.49f, white); });
  EXPECT_TRUE(recording.failure_report.empty());
}

TEST(ScreenMode, NoDisplayIsAnIllegalFunctionCallBeforeAnythingIsDrawn) {
  virtual_host::Options options;
  options.has_display = false;
  const virtual_host::Run recording = virtual_host::run(
      [] {
        // With no display this call is the one that fails, which ends the program, so the plot
        // after it is not reached.
        set_graphics_mode(graphics_mode_320x200x16);
        plot_point({0, 0}, white);
      },
      options);
  EXPECT_EQ(recording.exit_status, failure_exit_status);
  EXPECT_TRUE(recording.failure_report.starts_with("\r\nIllegal function call in module LILYPADS"));
}

}  // namespace
}  // namespace lilypads
