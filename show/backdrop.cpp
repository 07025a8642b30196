#include "show/backdrop.h"
#include "platform/random.h"
#include "platform/screen.h"
#include "show/show.h"
#include "show/state.h"

namespace lilypads {

namespace {

constexpr float horizontal_spread = 320.0f;
constexpr float sky_spread = 158.0f;
constexpr float ground_spread = 40.0f;
constexpr int ground_top_row = 159;  // the light-grey slab's top row
constexpr int mixed_passes = 100;
constexpr int speck_passes = 2000;

// x is drawn before y: each takes the next random value in turn.
void plot_sky_point(int colour) {
  const float x = backdrop_x(random_unit());
  const float y = sky_y(random_unit());
  plot_point(real_point(x, y), colour);
}

void plot_ground_speck(int colour) {
  const float x = backdrop_x(random_unit());
  const float y = ground_y(random_unit());
  plot_point(real_point(x, y), colour);
}

}  // namespace

// Formed in double, which holds every product and sum here exactly, and rounded once.
float backdrop_x(float r) {
  return static_cast<float>(double{r} * horizontal_spread);
}

float sky_y(float r) {
  return static_cast<float>(double{r} * sky_spread);
}

float ground_y(float r) {
  return static_cast<float>(double{r} * ground_spread + double{ground_top_row});
}

void draw_night_backdrop() {
  fill_box({0, ground_top_row}, {screen_width - 1, screen_height - 1}, light_grey);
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
