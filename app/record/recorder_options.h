// lilypads-record's command line: every option, its value's rule and the option it goes with,
// declared once (with CLI11), which also makes the --help text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/video_options.h"

namespace lilypads {

// The name the recorder goes by in its messages, --help and --version.
inline constexpr const char* recorder_program_name = "lilypads-record";

// The icon's default width and height, and the sizes --icon-size accepts.
inline constexpr int icon_default_size_px = 256;
inline constexpr int icon_min_size_px = 16;
inline constexpr int icon_max_size_px = 1024;
// The largest side --png-size accepts: far beyond any screen, still a sane amount of memory.
inline constexpr int picture_max_side_px = 8192;

// A picture's width and height in pixels, as WxH gives them.
struct PictureSize {
  int width = 0;
  int height = 0;
};

// What a command line asks for: each output by its path (none when not given) and how it is made.
struct RecorderOptions {
  std::optional<std::string> png_path;
  std::optional<double> png_at_seconds;  // default: when the performance begins
  std::optional<PictureSize> png_size;   // default: 320 x 200, indexed, one pixel each
  std::optional<std::string> wav_path;
  std::optional<std::string> tones_path;
  std::optional<std::string> score_path;
  std::optional<std::string> icon_path;
  std::optional<int> icon_size_px;  // default: icon_default_size_px
  bool icon_maskable = false;       // the wider crop that survives a launcher's mask
  std::optional<std::string> video_path;
  VideoOptions video;
  bool help = false;
  bool version = false;
};

// Parses the command line (without the program name). On a usage error returns nullopt and sets
// error to one line that says what is wrong. --help or --version anywhere wins over the rest.
std::optional<RecorderOptions> parse_recorder_arguments(const std::vector<std::string>& args,
                                                        std::string& error);

// The text --help prints: every option with its value and what it goes with.
std::string recorder_usage();

// What --version prints: a line of the program's name and version, then its copyright and licence.
std::string recorder_version();

// "WxH": two whole decimal numbers joined by a lower-case x, nothing else. nullopt otherwise.
std::optional<PictureSize> parse_picture_size(std::string_view text);

// Why path cannot name a video this recorder writes (a file whose name ends in neither .mp4 nor
// .webm), or an empty string. Standard output ("-"), a FIFO and a device are taken as they are
// named.
std::string check_video_path(const std::string& path);

}  // namespace lilypads
