// How long sound that stops may hold a played run, on every host: the desktop's device that
// takes no samples, the page's audio context whose time stands still. A steady device is seldom
// this late (the desktop's asks every 85 ms), though on a busy machine a server was seen to take
// a quarter of a second; and a picture that stands still this long looks like a hiccup, not a
// hang. After it, the host's monotonic clock carries the show on, and the sound joins it again
// where it has got to.
#pragma once

#include <cstdint>

namespace lilypads::playback {

inline constexpr std::int64_t longest_sound_hold_ms = 400;

}  // namespace lilypads::playback
