// The recorder's score: a piano roll of every tone of the run as an SVG picture.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/virtual/virtual_host.h"

namespace lilypads {

// The piano roll of recording as SVG text: time across (program start to the run's end), pitch up
// on a log scale, one rectangle per tone that is not a rest (class "chirp", "sung" or "drone",
// what the song's phase table makes of the tone's place in the run), and labelled axes. Each song
// phase starts at a line of class "phase" at its first tone's start, the final tone at a line of
// class "final-tone"; the pause is a rectangle of class "pause" from the final tone's queuing to
// the end. A recording with fewer tones than the show's marks only the phases it reaches.
std::string score_svg(const virtual_host::Run& recording);

// Where the score draws a show clock across and a frequency up, in SVG user units. Frequencies
// outside the pitch axis (32 to 2048 Hz) are drawn at its nearer end.
double score_x(std::int64_t clock);
double score_y(double frequency_hz);

}  // namespace lilypads
