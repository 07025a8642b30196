// lilypads-record: runs the show on the offline host and writes what it produced to files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/recorder_options.h"
#include "platform/host/offline.h"
#include "platform/palette.h"

namespace lilypads {

// The sample rate of the recorder's sound, in the WAV file and in the video alike.
inline constexpr std::int32_t recording_sample_rate_hz = 48'000;

// The whole show, run once on the virtual clock from program start.
offline::Recording record_show();

// The show clock of a moment given in seconds from program start, rounded to the nearest clock.
std::int64_t clock_at_seconds(double seconds);

// When the performance begins: the moment its first tone is queued, the whole scene drawn.
std::int64_t performance_start_clock(const offline::Recording& recording);

// The singer cropped from the screen (a rectangle about the singer that is square on a 4:3
// display) and sharp-bilinear scaled to size_px x size_px, as row-major RGB.
std::vector<Rgb> singer_icon(const Framebuffer& screen, int size_px);

// The tone list as CSV: a header, then one row per tone in call order.
std::string tone_list_csv(const offline::Recording& recording);

// How many samples the whole run, program start to its end, lasts.
std::size_t recording_sample_count(const offline::Recording& recording,
                                   std::int32_t sample_rate_hz);

// The whole run, program start to its end, as mono 16-bit PCM.
std::vector<std::int16_t> render_recording(const offline::Recording& recording,
                                           std::int32_t sample_rate_hz);

// Runs the recorder; returns the process's exit status (0, 1 on a failure writing or running,
// 2 on a usage error). Messages go to standard error.
int run_recorder(const std::vector<std::string>& args);

}  // namespace lilypads
