/*
 * Answers every size, rate and path with an empty string, leaving the options untouched, and every
 * write with an error naming the path.
 */
#include "app/video.h"

namespace lilypads {

std::string parse_video_size(const std::string&, VideoOptions&) {
  return {};
}
std::string parse_video_fps(const std::string&, VideoOptions&) {
  return {};
}
std::string check_video_path(const std::string&) {
  return {};
}

std::string write_video(const std::string& path, const offline::Recording&, const VideoOptions&) {
  return "cannot write " + path + ": video recording is not available yet";
}

}  // namespace lilypads
