#include "show/singer.h"
#include "platform/screen.h"
#include "show/show.h"

namespace lilypads {

void draw_singer() {
  // Body.
  fill_box({149, 117}, {172, 146}, light_green);
  draw_box({149, 117}, {172, 146}, green);
  // Eyes: light-blue rings filled light red, right eye first.
  draw_circle(left_eye_centre, eye_radius, light_blue);
  draw_circle(right_eye_centre, eye_radius, light_blue);
  flood_fill(right_eye_centre, light_red, light_blue);
  flood_fill(left_eye_centre, light_red, light_blue);
  // Mouth.
  draw_line({156, 142}, {165, 142}, light_blue);
  // Upper leg: an open outline closed at the top by the body's bottom edge.
  draw_line({157, 146}, {142, 161}, green);
  draw_line_to({179, 164}, green);
  draw_line_to({163, 146}, green);
  flood_fill({160, 154}, light_green, green);
  // Lower leg: closed at the top by the upper leg's bottom line.
  draw_line({152, 163}, {133, 184}, green);
  draw_line_to({186, 182}, green);
  draw_line_to({166, 163}, green);
  flood_fill({160, 173}, light_green, green);
}

}  // namespace lilypads
