// The video module's entry point: write_video, under a name the recorder finds with dlsym.
#include <type_traits>

#include "app/video/video.h"
#include "app/video/video_module.h"

extern "C" __attribute__((visibility("default"))) std::string lilypads_write_video(
    const std::string& path, const lilypads::virtual_host::Run& recording,
    const lilypads::VideoOptions& options) {
  return lilypads::write_video(path, recording, options);
}

// The entry point has the type the recorder calls it by.
static_assert(std::is_same_v<decltype(&lilypads_write_video), lilypads::WriteVideoEntry>);
