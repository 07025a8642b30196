/*
 * Loads the video encoder from a shared library at run time and passes calls on to it, so the
 * recorder itself does not link against the encoder. The first write_video_in_module call finds
 * the library relative to the running program, loads it and looks up its entry function; later
 * calls reuse that result. Failures come back as text.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/video/video_module.h"

#ifndef LILYPADS_VIDEO_MODULE_DIR
#define LILYPADS_VIDEO_MODULE_DIR "."
#endif
#ifndef LILYPADS_HAS_VIDEO
#define LILYPADS_HAS_VIDEO 1
#endif

namespace lilypads {

namespace {

// The module, loaded once for the process's life (its encoder threads and FFmpeg's own state
// outlive any one call), or why it could not be.
struct LoadedModule {
  WriteVideoEntry write_video = nullptr;
  std::string error;
};

LoadedModule load_module() {
  const std::string path = video_module_path();
  if (path.empty()) return {nullptr, "cannot tell where the recorder is, to find its encoder"};
  // RTLD_NOW resolves the module's functions at once, so a missing one shows up here as an error
  // and not in the middle of a recording.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return {nullptr, std::string("cannot load the encoder: ") + ::dlerror()};
  void* entry = ::dlsym(module, video_module_entry);
  if (entry == nullptr) return {nullptr, "the encoder " + path + " has no " + video_module_entry};
  return {reinterpret_cast<WriteVideoEntry>(entry), {}};
}

}  // namespace

std::string video_module_path() {
  std::error_code failed;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return {};
  // An absolute LILYPADS_VIDEO_MODULE_DIR replaces the program's directory in this join; a
  // relative one is taken from it.
  return (program.parent_path() / LILYPADS_VIDEO_MODULE_DIR / video_module_file)
      .lexically_normal()
      .string();
}

std::string write_video_in_module(const std::string& path, const virtual_host::Run& recording,
                                  const VideoOptions& options) {
  if (!LILYPADS_HAS_VIDEO) {
    return "cannot write " + path +
           ": video is not available (lilypads-record was built without the FFmpeg libraries)";
  }
  // A failed load is kept too, so later calls repeat its message without trying again.
  static const LoadedModule module = load_module();
  if (module.write_video == nullptr) return "cannot write " + path + ": " + module.error;
  return module.write_video(path, recording, options);
}

}  // namespace lilypads
