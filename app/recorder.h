// lilypads-record: runs the show on the offline host and writes what it produced to files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/video.h"
#include "platform/host/offline.h"
#include "platform/palette.h"

namespace lilypads {

inline constexpr std::int32_t recording_sample_rate_hz = 48'000;

// The icon's default width and height, and the sizes --icon-size accepts.
inline constexpr int icon_default_size_px = 256;
inline constexpr int icon_min_size_px = 16;
inline constexpr int icon_max_size_px = 1024;
// The largest side --png-size accepts: far beyond any screen, still a sane amount of memory.
inline constexpr int picture_max_side_px = 8192;

struct PictureSize {
  int width = 0;
  int height = 0;
};

struct RecorderOptions {
  std::optional<std::string> png_path;
  std::optional<double> png_at_seconds;  // default: when the performance begins
  std::optional<PictureSize> png_size;   // default: 320 x 200, indexed, one pixel each
  std::optional<std::string> wav_path;
  std::optional<std::string> tones_path;
  std::optional<std::string> score_path;
  std::optional<std::string> icon_path;
  std::optional<int> icon_size_px;  // default: icon_default_size_px
  std::optional<std::string> video_path;
  VideoOptions video;
  bool help = false;
  bool version = false;
};

// Parses the command line (without the program name). On a usage error returns nullopt and sets
// error to say what is wrong.
std::optional<RecorderOptions> parse_recorder_arguments(const std::vector<std::string>& args,
                                                        std::string& error);

// The usage text that --help prints and a usage error follows with.
std::string recorder_usage();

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

// The whole run, program start to its end, as mono 16-bit PCM.
std::vector<std::int16_t> render_recording(const offline::Recording& recording,
                                           std::int32_t sample_rate_hz);

// Runs the recorder; returns the process's exit status (0, 1 on a failure writing or running,
// 2 on a usage error). Messages go to standard error.
int run_recorder(const std::vector<std::string>& args);

}  // namespace lilypads
