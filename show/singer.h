// The singer's geometry that other parts of the program rely on: the eye centres, about which the
// eyes are drawn, the eye fills are seeded and the pupils are placed, and the box the whole figure
// stands in, from which the recorder crops its icon.
#pragma once

#include "platform/screen.h"

namespace lilypads {

inline constexpr ScreenPoint left_eye_centre{154, 124};
inline constexpr ScreenPoint right_eye_centre{165, 124};
// Each eye is a ring of this radius about its centre.
inline constexpr float eye_radius = 4.0f;

// The smallest rectangle holding every pixel the singer draws: the body's top edge is row 117,
// the lower leg reaches columns 133 and 186 and row 184.
inline constexpr ScreenPoint singer_top_left{133, 117};
inline constexpr ScreenPoint singer_bottom_right{186, 184};

}  // namespace lilypads
