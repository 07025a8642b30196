// Where the night backdrop's random points fall: each coordinate from its random value r, formed
// exactly and rounded once to single precision. plot_point then rounds it to a pixel, a half to
// the even neighbour. Rounding r * 40 to single precision before adding 159 would put some ground
// specks one row lower.
#pragma once

namespace lilypads {

// x = r * 320, for sky points and ground specks alike.
float backdrop_x(float r);
// A sky point's y = r * 158.
float sky_y(float r);
// A ground speck's y = r * 40 + 159.
float ground_y(float r);

}  // namespace lilypads
