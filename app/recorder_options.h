// lilypads-record's command line: every option, its value's rule and the option it goes with,
// declared once (with CLI11), which also makes the --help text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"
#include "platform/sharp_scale.h"

namespace lilypads {

// The name the recorder goes by in its messages, --help and --version.
inline constexpr const char* recorder_program_name = "lilypads-record";

// The icon's default width and height, and the sizes --icon-size accepts.
inline constexpr int icon_default_size_px = 256;
inline constexpr int icon_min_size_px = 16;
inline constexpr int icon_max_size_px = 1024;
// The largest side --png-size accepts: far beyond any screen, still a sane amount of memory.
inline constexpr int picture_max_side_px = 8192;

// The screen's width at 4:3: any smaller would drop screen pixels (a pupil is one pixel).
inline constexpr int min_video_width = screen_width;
inline constexpr int min_video_height = screen_width * display_aspect_height / display_aspect_width;
static_assert(min_video_height >= screen_height, "a video holds every screen row");
// 8K's height at 4:3: 97,200 macroblocks a frame, well inside H.264's largest level (139,264).
inline constexpr int max_video_width = 5760;
inline constexpr int max_video_height = 4320;
// Beyond any display's refresh rate; the show changes its picture far less often anyway.
inline constexpr int max_frames_per_second = 240;

// A picture's width and height in pixels, as WxH gives them.
struct PictureSize {
  int width = 0;
  int height = 0;
};

// What --video encodes at: its size and frame rate, defaults for what is not given.
struct VideoOptions {
  int width = 1440;  // 4:3, scaled by the window's own scaler (platform/sharp_scale.h)
  int height = 1080;
  int frames_per_second = 60;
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

// The line --version prints: the program's name and version.
std::string recorder_version();

// "WxH": two whole decimal numbers joined by a lower-case x, nothing else. nullopt otherwise.
std::optional<PictureSize> parse_picture_size(std::string_view text);

// Why a video of width x height cannot be encoded (not 4:3, odd, too small or too large), or an
// empty string.
std::string video_size_error(int width, int height);

// Why a video cannot run at frames_per_second, or an empty string.
std::string video_fps_error(int frames_per_second);

// Why path cannot name a video this recorder writes (a file whose name does not end in .mp4),
// or an empty string. Standard output ("-"), a FIFO and a device are taken as they are named.
std::string check_video_path(const std::string& path);

}  // namespace lilypads
