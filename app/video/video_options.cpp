/*
 * Picks a video's container from its file name and vets its size and frame rate, each check
 * stopping at the first broken rule and returning its message.
 */
#include "app/video/video_options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace lilypads {

std::optional<VideoFormat> video_format_named(std::string_view path) {
  // With no slash, npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  // Only the name's letters are lowered, so extensions must be passed in lower case.
  const auto named = [name](std::string_view extension) {
    // Strictly longer, so a bare ".mp4" names no format; this also keeps the subtraction below
    // inside the name.
    return name.size() > extension.size() &&
           std::equal(
               extension.begin(), extension.end(), name.end() - extension.size(),
               [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  if (named(".mp4")) return VideoFormat::mp4;
  if (named(".webm")) return VideoFormat::webm;
  return std::nullopt;
}

std::string picture_size_text(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string video_size_error(int width, int height) {
  const std::string size = picture_size_text(width, height);
  // Zero and negative sides stop here too.
  if (width < min_video_width || height < min_video_height) {
    return "video size " + size + " is too small: the least is " +
           picture_size_text(min_video_width, min_video_height);
  }
  if (width > max_video_width || height > max_video_height) {
    return "video size " + size + " is too large for the encoder: the most is " +
           picture_size_text(max_video_width, max_video_height);
  }
  if (width % 2 != 0 || height % 2 != 0) {
    return "video size " + size + " has an odd side: H.264's 4:2:0 colour needs even sides";
  }
  // Cross-multiplied so that no division rounds: 1440x1080 gives 4320 on both sides, while
  // 1440x1082 gives 4320 against 4328 and is refused.
  if (std::int64_t{width} * display_aspect_height != std::int64_t{height} * display_aspect_width) {
    return "video size " + size + " is not 4:3 as the screen is shown (e.g. 1440x1080, 1024x768)";
  }
  return {};
}

std::string video_fps_error(int frames_per_second) {
  if (frames_per_second < 1 || frames_per_second > max_frames_per_second) {
    return "video frame rate " + std::to_string(frames_per_second) + " is not from 1 to " +
           std::to_string(max_frames_per_second);
  }
  return {};
}

}  // namespace lilypads
