#include "platform/screen.h"
#include "show/show.h"

namespace lilypads {

namespace {

struct Cone {
  ScreenPoint centre;
  float radius;
};

// One cabinet: a brown front, three black cones and a dark-grey side face toward the singer.
struct Cabinet {
  ScreenPoint front_a, front_b;
  Cone cones[3];
  ScreenPoint face_outline[4];  // an open outline whose ends lie on the front's inner edge
  ScreenPoint face_seed;
};

constexpr Cabinet left_cabinet{{23, 104},
                               {79, 183},
                               {{{38, 127}, 10.0f}, {{67, 133}, 5.0f}, {{51, 162}, 19.0f}},
                               {{79, 105}, {115, 123}, {115, 166}, {79, 183}},
                               {99, 147}};

constexpr Cabinet right_cabinet{{227, 101},
                                {283, 180},
                                {{{243, 126}, 5.0f}, {{270, 122}, 10.0f}, {{256, 160}, 19.0f}},
                                {{227, 101}, {188, 120}, {188, 164}, {227, 180}},
                                {205, 143}};

void draw_cabinet(const Cabinet& cabinet) {
  fill_box(cabinet.front_a, cabinet.front_b, brown);
  draw_box(cabinet.front_a, cabinet.front_b, dark_grey);
  for (const Cone& cone : cabinet.cones)
    draw_circle(cone.centre, cone.radius, dark_grey);
  for (const Cone& cone : cabinet.cones)
    flood_fill(cone.centre, black, dark_grey);
  draw_line(cabinet.face_outline[0], cabinet.face_outline[1], dark_grey);
  draw_line_to(cabinet.face_outline[2], dark_grey);
  draw_line_to(cabinet.face_outline[3], dark_grey);
  // Fill and border are both dark grey: the face turns solid, and a dark-grey speck inside it
  // bounds the fill as the outline does.
  flood_fill(cabinet.face_seed, dark_grey, dark_grey);
}

}  // namespace

void draw_speaker_cabinets() {
  draw_cabinet(left_cabinet);
  draw_cabinet(right_cabinet);
}

}  // namespace lilypads
