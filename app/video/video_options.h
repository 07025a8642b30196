// What a video of the run can be: its size and frame rate, their defaults and limits, and why a
// given one cannot be encoded. Shared by the command line, which refuses such a video at once,
// and by the encoder, which is also called directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/sharp_scale.h"

namespace lilypads {

// The screen's width at 4:3: any smaller would drop screen pixels (a pupil is one pixel).
inline constexpr int min_video_width = screen_width;
inline constexpr int min_video_height = screen_width * display_aspect_height / display_aspect_width;
static_assert(min_video_height >= screen_height, "a video holds every screen row");
// 8K's height at 4:3: 97,200 macroblocks a frame, well inside H.264's largest level (139,264).
inline constexpr int max_video_width = 5760;
inline constexpr int max_video_height = 4320;
// Beyond any display's refresh rate; the show changes its picture far less often anyway.
inline constexpr int max_frames_per_second = 240;

// What --video encodes at: its size and frame rate, defaults for what is not given.
struct VideoOptions {
  int width = 1440;  // 4:3, scaled by the window's own scaler (platform/sharp_scale.h)
  int height = 1080;
  int frames_per_second = 60;
  // Every frame encoded, repeats and all, rather than only the frames where the picture changes:
  // the way the recorder once worked, kept as its benchmark's peer.
  bool every_frame = false;
};

// The two containers a video can be written in, each with its own codecs.
enum class VideoFormat {
  mp4,   // H.264 and AAC: plays on nearly every device, player and site
  webm,  // VP9 and Opus: free codecs, for a page's own <video> and sites that ask for WebM
};

// The format a file name asks for by its extension, .mp4 or .webm in any case, or none.
std::optional<VideoFormat> video_format_named(std::string_view path);

// "WxH", as a size is written on the command line and in messages.
std::string picture_size_text(int width, int height);

// Why a video of width x height cannot be encoded (not 4:3, odd, too small or too large), or an
// empty string.
std::string video_size_error(int width, int height);

// Why a video cannot run at frames_per_second, or an empty string.
std::string video_fps_error(int frames_per_second);

}  // namespace lilypads
