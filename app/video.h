// The recorder's video: the whole run as H.264 video with AAC sound, picture and sound exactly
// in step, written with the FFmpeg libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/offline.h"

namespace lilypads {

struct VideoOptions {
  int width = 1440;  // 4:3, scaled by the window's own scaler (platform/sharp_scale.h)
  int height = 1080;
  int frames_per_second = 60;
};

// Parses "WxH" for --size into options. Returns an empty string, or why the size is refused
// (not 4:3, odd, too small or too large).
std::string parse_video_size(const std::string& text, VideoOptions& options);

// Parses N for --fps. Returns an empty string, or why the rate is refused.
std::string parse_video_fps(const std::string& text, VideoOptions& options);

// Why path cannot name a video this recorder writes (an unknown extension), or an empty string.
std::string check_video_path(const std::string& path);

// Encodes the whole recording, program start to its end, to path. Each frame shows the screen
// as it stands at that frame's moment. Shows a progress bar on standard error when that is a
// terminal. Returns an empty string on success, else the error (no partial file is left).
std::string write_video(const std::string& path, const offline::Recording& recording,
                        const VideoOptions& options);

}  // namespace lilypads
