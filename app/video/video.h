// The recorder's video: the whole run as H.264 video with AAC sound, picture and sound exactly
// in step, written with the FFmpeg libraries.
#pragma once

#include <cstdint>
#include <string>

#include "app/video/video_options.h"
#include "platform/host/virtual/virtual_host.h"

namespace lilypads {

// Encodes the whole recording, program start to its end, to path. Each frame shows the screen
// as it stands at that frame's moment. Shows a progress bar on standard error when that is a
// terminal. Returns an empty string on success, else the error (no partial file is left).
std::string write_video(const std::string& path, const virtual_host::Run& recording,
                        const VideoOptions& options);

}  // namespace lilypads
