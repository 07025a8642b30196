// The finished night scene: backdrop, singer and cabinets, pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/files/png_file.h"
#include "app/record/recorder.h"
#include "platform/screen.h"
#include "show/show.h"
#include "show/singer.h"
#include "show/state.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

using testing::colour_counts;
using testing::pixel;
using testing::region_size;

using Counts = std::array<int, 16>;

// Leaves the loop counter at 2001 as well as the picture, which the first test below checks; the
// mode is set and the screen cleared before anything is drawn.
void draw_backdrop_stage() {
  set_graphics_mode(graphics_mode_320x200x16);
  clear_screen();
  draw_night_backdrop();
}

void draw_backdrop_and_singer() {
  draw_backdrop_stage();
  draw_singer();
}

using testing::whole_show;

const Framebuffer& finished_scene() {
  // A function-local static: the picture is taken from the recorded show on the first call, at the
  // clock where the performance begins, and later calls hand back the same framebuffer. Tests must
  // only read it.
  static const Framebuffer scene =
      virtual_host::screen_at(whole_show(), performance_start_clock(whole_show()));
  return scene;
}

TEST(NightBackdrop, LeavesTheseColourCountsAndTheLoopCounterAt2001) {
  std::int16_t counter_after = 0;
  const Framebuffer screen = testing::draw([&] {
    draw_backdrop_stage();
    // Read inside the drawing, right after the backdrop, so nothing that runs later can change the
    // value.
    counter_after = loop_counter;
  });
  // Indexed by colour number. The counts add up to 64,000, which is 320 x 200, so each pixel is
  // accounted for and one that changes colour upsets two entries.
  const Counts expected{50'680, 100, 0, 0, 0, 0, 0, 9'541, 1'778, 100, 0, 0, 0, 0, 0, 1'801};
  EXPECT_EQ(colour_counts(screen), expected);
  EXPECT_EQ(counter_after, 2001);
  // No sky point lands on the slab and no speck above it.
  for (int x = 0; x < screen_width; ++x) {
    // Rows 0 to 158 only. ASSERT leaves the test at the first wrong pixel instead of reporting up
    // to 320 x 159 of them.
    for (int y = 0; y < 159; ++y)
      ASSERT_TRUE(pixel(screen, x, y) == black || pixel(screen, x, y) == blue ||
                  pixel(screen, x, y) == light_blue);
  }
}

TEST(FinishedScene, HoldsTheseColourCountsWhenThePerformanceBegins) {
  const Counts expected{42'182, 85,  267,   0, 0,  0, 5'862, 6'101,
                        6'670,  132, 1'441, 0, 54, 0, 0,     1'206};
  EXPECT_EQ(colour_counts(finished_scene()), expected);
}

TEST(Singer, EyesAreRingsOfTwentySevenLightRedPixels) {
  const Framebuffer screen = testing::draw(draw_backdrop_and_singer);
  for (const ScreenPoint centre : {left_eye_centre, right_eye_centre}) {
    EXPECT_EQ(pixel(screen, centre.x, centre.y), light_red);
    // The rim pixels checked below, 4 columns and 3 rows from the centre, leave at most 7 x 5 = 35
    // pixels inside; the rounded corners take up the rest.
    EXPECT_EQ(region_size(screen, centre), 27);
    // The ring spans 9 columns and 7 rows.
    EXPECT_EQ(pixel(screen, centre.x - 4, centre.y), light_blue);
    EXPECT_EQ(pixel(screen, centre.x + 4, centre.y), light_blue);
    EXPECT_EQ(pixel(screen, centre.x, centre.y - 3), light_blue);
    EXPECT_EQ(pixel(screen, centre.x, centre.y + 3), light_blue);
  }
}

TEST(Singer, StandsExactlyInItsBox) {
  // Drawn alone on a black screen, every pixel it sets lies in the box, and it reaches each edge.
  const Framebuffer screen = testing::draw(draw_singer);
  // Starts inside out, so the first pixel found sets both corners: one at (150, 100) makes low and
  // high both (150, 100). If nothing is drawn the corners stay inside out.
  ScreenPoint low{screen_width, screen_height}, high{-1, -1};
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      if (pixel(screen, x, y) == black) continue;
      low = {std::min(low.x, x), std::min(low.y, y)};
      high = {std::max(high.x, x), std::max(high.y, y)};
    }
  }
  EXPECT_EQ(low, singer_top_left);
  EXPECT_EQ(high, singer_bottom_right);
}

TEST(Singer, LegFillsPaintTheirRegionsAndStopAtTheUpperLegsBottomLine) {
  const Framebuffer screen = testing::draw(draw_backdrop_and_singer);
  // The sizes are exact, so a fill that stops short or spills past its border changes them.
  EXPECT_EQ(region_size(screen, {160, 154}), 330);
  EXPECT_EQ(region_size(screen, {160, 173}), 599);
  EXPECT_EQ(pixel(screen, 152, 162), green);
  EXPECT_EQ(pixel(screen, 166, 163), green);
}

TEST(Cabinets, ConesAreBlackDiscsOfTheirRadiusSize) {
  // Each cabinet has one cone of each size: 51, 233 and 895 pixels.
  const std::pair<ScreenPoint, int> cones[] = {{{38, 127}, 233},  {{67, 133}, 51},
                                               {{51, 162}, 895},  {{243, 126}, 51},
                                               {{270, 122}, 233}, {{256, 160}, 895}};
  for (const auto& [centre, size] : cones) {
    EXPECT_EQ(pixel(finished_scene(), centre.x, centre.y), black);
    EXPECT_EQ(region_size(finished_scene(), centre), size) << centre.x << "," << centre.y;
  }
}

// The pixels of a side face's three outline lines, drawn alone.
std::set<int> outline_pixels(const ScreenPoint (&corners)[4]) {
  const Framebuffer lines = testing::draw([&] {
    // Each draw_line_to carries on from the end of the line before, so the order matters. The side
    // from the fourth corner back to the first is not drawn.
    draw_line(corners[0], corners[1], white);
    draw_line_to(corners[2], white);
    draw_line_to(corners[3], white);
  });
  std::set<int> indices;
  for (int i = 0; i < screen_pixel_count; ++i) {
    // Stored as y * screen_width + x, the same index the side face test computes; (79, 105)
    // becomes 33,679.
    if (lines[static_cast<std::size_t>(i)] == white) indices.insert(i);
  }
  return indices;
}

TEST(Cabinets, SideFacesTurnDarkGreyButForTwoEnclosedPixels) {
  struct Face {
    ScreenPoint corners[4];
    int first_column, last_column;
    int painted;
  };
  // The columns leave out the vertical edges: corners at 79 and 115 give columns 80 to 114.
  const Face faces[] = {{{{79, 105}, {115, 123}, {115, 166}, {79, 183}}, 80, 114, 1'979},
                        {{{227, 101}, {188, 120}, {188, 164}, {227, 180}}, 189, 226, 2'262}};
  // The scene without cabinets, so that dark grey already there is not counted as paint.
  const Framebuffer before = testing::draw(draw_backdrop_and_singer);
  const Framebuffer& after = finished_scene();
  for (const Face& face : faces) {
    const std::set<int> outline = outline_pixels(face.corners);
    // Pixels the face's fill painted: inside the face's columns, newly dark grey, not outline.
    int painted = 0;
    for (int y = 0; y < screen_height; ++y) {
      for (int x = face.first_column; x <= face.last_column; ++x) {
        const int index = y * screen_width + x;
        // White only marks the outline in the helper's picture; here its pixels are skipped
        // whatever colour they have in the scene.
        if (outline.count(index) == 0 && pixel(after, x, y) == dark_grey &&
            pixel(before, x, y) != dark_grey)
          ++painted;
      }
    }
    EXPECT_EQ(painted, face.painted) << "face from column " << face.first_column;
  }
  // Both points lie within the first face's columns, yet its fill leaves them alone.
  EXPECT_EQ(pixel(after, 81, 166), light_grey);
  EXPECT_NE(pixel(after, 90, 177), dark_grey);
}

TEST(FinishedScene, MatchesTheGoldenImage) {
  const std::string golden_path = std::string(LILYPADS_FIXTURE_DIR) + "/scene.png";
  const auto golden = testing::read_indexed_png(golden_path);
  ASSERT_TRUE(golden.has_value()) << "cannot read " << golden_path;
  // The size must match before the loop, which reads the golden indices at the offsets of the
  // actual screen.
  ASSERT_EQ(golden->width, screen_width);
  ASSERT_EQ(golden->height, screen_height);
  const Framebuffer& actual = finished_scene();
  Framebuffer diff{};
  int differing = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const bool same = actual[i] == golden->indices[i];
    diff[i] = same ? black : white;
    differing += same ? 0 : 1;
  }
  // The two pictures are written to the working directory only on a mismatch, so a passing run
  // leaves no files.
  if (differing > 0) {
    const auto dir = std::filesystem::current_path();
    write_screen_png((dir / "scene-actual.png").string(), actual);
    write_screen_png((dir / "scene-diff.png").string(), diff);
  }
  EXPECT_EQ(differing, 0) << "see scene-actual.png and scene-diff.png (white: differs) in "
                          << std::filesystem::current_path();
}

}  // namespace
}  // namespace lilypads
