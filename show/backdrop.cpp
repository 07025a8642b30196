#include "platform/random.h"
#include "platform/screen.h"
#include "show/show.h"
#include "show/state.h"

namespace lilypads {

namespace {

constexpr float horizontal_spread = 320.0f;
constexpr float sky_spread = 158.0f;
constexpr float ground_spread = 40.0f;
constexpr float ground_top_row = 159.0f;
constexpr int mixed_passes = 100;
constexpr int speck_passes = 2000;

// A random point's coordinates are formed exactly (in double, which holds every product and
// sum here exactly) and rounded once to single precision.
float random_x() {
  return static_cast<float>(double{random_unit()} * horizontal_spread);
}
float random_sky_y() {
  return static_cast<float>(double{random_unit()} * sky_spread);
}
float random_ground_y() {
  return static_cast<float>(double{random_unit()} * ground_spread + ground_top_row);
}

// x is drawn before y: each takes the next random value in turn.
void plot_sky_point(int colour) {
  const float x = random_x();
  const float y = random_sky_y();
  plot_point(real_point(x, y), colour);
}

void plot_ground_speck(int colour) {
  const float x = random_x();
  const float y = random_ground_y();
  plot_point(real_point(x, y), colour);
}

}  // namespace

void draw_night_backdrop() {
  fill_box({0, 159}, {319, 199}, light_grey);
  for (loop_counter = 1; loop_counter <= mixed_passes; ++loop_counter) {
    plot_sky_point(light_blue);
    plot_sky_point(blue);
    plot_ground_speck(dark_grey);
    plot_ground_speck(white);
  }
  for (loop_counter = 1; loop_counter <= speck_passes; ++loop_counter) {
    plot_ground_speck(dark_grey);
    plot_ground_speck(white);
  }
}

}  // namespace lilypads
