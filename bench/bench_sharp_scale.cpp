// How long the one scaler takes: the window's incremental redraw when the pupils move (what it
// does each time the picture changes during the performance) against drawing the whole picture
// (what the recorder does for each distinct screen, and the window after a resize), at the
// window's opening size and at full screen on a 1080p display. The redraw should take a small
// fraction of a 60 Hz frame (16.7 ms) and of the whole picture's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/record/recorder.h"
#include "platform/sharp_scale.h"

namespace {

using lilypads::Framebuffer;

// Picture sizes: the 960 x 720 window, the 1440 x 1080 picture of a 1920 x 1080 full screen.
constexpr int window_width = 960;
constexpr int window_height = 720;
constexpr int full_screen_width = 1440;
constexpr int full_screen_height = 1080;

// The scene and the screen after the performance's first change to it (a glance).
struct Screens {
  Framebuffer scene{};
  Framebuffer glance{};
};

const Screens& screens() {
  static const Screens cached = [] {
    const lilypads::virtual_host::Run recording = lilypads::record_show();
    const std::int64_t start = lilypads::performance_start_clock(recording);
    Screens result;
    result.scene = lilypads::virtual_host::screen_at(recording, start);
    result.glance = result.scene;
    for (const lilypads::ScreenChange& change : recording.screens.changes) {
      const lilypads::Framebuffer shown = lilypads::screen_at(recording.screens, change.clock);
      if (change.clock > start && shown != result.scene) {
        result.glance = shown;
        break;
      }
    }
    return result;
  }();
  return cached;
}

void BM_scaled_picture_glance(benchmark::State& state) {
  const Screens& both = screens();
  lilypads::ScaledPicture picture(lilypads::PixelFormat::argb8888);
  picture.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  picture.update(both.scene);
  bool glancing = false;
  for (auto _ : state) {
    glancing = !glancing;
    lilypads::PixelRect redrawn = picture.update(glancing ? both.glance : both.scene);
    benchmark::DoNotOptimize(redrawn);
    benchmark::DoNotOptimize(picture.pixels());
  }
}
BENCHMARK(BM_scaled_picture_glance)
    ->Args({window_width, window_height})
    ->Args({full_screen_width, full_screen_height})
    ->Unit(benchmark::kMicrosecond);

void BM_scale_whole_screen(benchmark::State& state) {
  const Screens& both = screens();
  for (auto _ : state) {
    const std::vector<std::uint32_t> picture =
        lilypads::scale_screen(both.scene, lilypads::ScreenRect{}, static_cast<int>(state.range(0)),
                               static_cast<int>(state.range(1)), lilypads::PixelFormat::argb8888);
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_scale_whole_screen)
    ->Args({window_width, window_height})
    ->Args({full_screen_width, full_screen_height})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
