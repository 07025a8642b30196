// The recorder for Windows is built without its video encoder: FFmpeg's libraries for Windows are
// not among the ones it is built from, so --video says it is not available.
#include "app/video/video_module.h"

namespace lilypads {

std::string video_module_path() {
  return {};
}

std::string write_video_in_module(const std::string& path, const virtual_host::Run&,
                                  const VideoOptions&) {
  return "cannot write " + path + ": video is not available in lilypads-record for Windows";
}

}  // namespace lilypads
