// The video encoder as a module the recorder loads only when a video is asked for: the FFmpeg
// libraries and their many dependencies then cost nothing to every other run. The module
// (lilypads-video.so) lies at a fixed place relative to the recorder's own file, the same in
// the build tree and in an installed tree.
#pragma once

#include <string>

#include "app/video/video_options.h"
#include "platform/host/virtual/virtual_host.h"

namespace lilypads {

// The module's one entry point, exported under video_module_entry: write_video (see video.h).
using WriteVideoEntry = std::string (*)(const std::string& path, const virtual_host::Run& recording,
                                        const VideoOptions& options);
inline constexpr const char* video_module_entry = "lilypads_write_video";
inline constexpr const char* video_module_file = "lilypads-video.so";

// Where the module is: beside the running program, in LILYPADS_VIDEO_MODULE_DIR relative to it.
std::string video_module_path();

// Loads the module (once) and calls write_video there. Returns its result, or why the module
// could not be loaded, naming path ("cannot write a.mp4: the video encoder ...").
std::string write_video_in_module(const std::string& path, const virtual_host::Run& recording,
                                  const VideoOptions& options);

}  // namespace lilypads
