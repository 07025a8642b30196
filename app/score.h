// The recorder's score: a piano roll of every tone of the run as an SVG picture.
#pragma once

#include <string>

#include "platform/host/offline.h"

namespace lilypads {

// The piano roll of recording as SVG text: time across, pitch up, the song phases marked.
std::string score_svg(const offline::Recording& recording);

}  // namespace lilypads
