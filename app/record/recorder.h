// lilypads-record: runs the show on the offline host and writes what it produced to files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/record/recorder_options.h"
#include "app/video/recording_sound.h"
#include "platform/host/virtual/virtual_host.h"
#include "platform/palette.h"

namespace lilypads {

// The whole show, run once on the virtual clock from program start.
virtual_host::Run record_show();

// The show clock of a moment given in seconds from program start, rounded to the nearest clock.
std::int64_t clock_at_seconds(double seconds);

// When the performance begins: the moment its first tone is queued, the whole scene drawn.
std::int64_t performance_start_clock(const virtual_host::Run& recording);

// The singer cropped from the screen (a rectangle about the singer that is square on a 4:3
// display) and sharp-bilinear scaled to size_px x size_px, as row-major RGB.
std::vector<Rgb> singer_icon(const Framebuffer& screen, int size_px, bool maskable = false);

// The tone list as CSV: a header, then one row per tone in call order.
std::string tone_list_csv(const virtual_host::Run& recording);

// Runs the recorder; returns the process's exit status (0, 1 on a failure writing or running,
// 2 on a usage error). Messages go to standard error.
int run_recorder(const std::vector<std::string>& args);

}  // namespace lilypads
