// The recorder's video: the whole run as a film, picture and sound exactly in step, written with
// the FFmpeg libraries: MP4 (H.264 and AAC) or WebM (VP9 and Opus).
#pragma once

#include <cstdint>
#include <string>

#include "app/video/video_options.h"
#include "platform/host/virtual/virtual_host.h"

namespace lilypads {

// Encodes the whole recording, program start to its end, to path, in the format its name asks
// for (MP4 where it names none). The film lasts a whole number of frames at the frame rate; each
// of them shows the screen as it stands at that frame's moment. Only a frame whose picture
// differs from the one before is written, lasting until the next (so every change falls on its
// frame), with a key frame at the start and at least every 4 s (a frame that repeats the one
// before where the picture stands still that long), unless options.every_frame. Shows a progress
// bar on standard error when that is a terminal. Returns an empty string on success, else the error
// (no partial file is left).
std::string write_video(const std::string& path, const virtual_host::Run& recording,
                        const VideoOptions& options);

}  // namespace lilypads
