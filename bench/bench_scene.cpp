// How long drawing the whole scene takes: mode set, clear, backdrop, singer and cabinets.
#include <benchmark/benchmark.h>

#include "platform/host/offline.h"
#include "platform/screen.h"
#include "show/show.h"
#include "show/state.h"

namespace {

void draw_scene() {
  lilypads::set_graphics_mode(lilypads::graphics_mode_320x200x16);
  lilypads::clear_screen();
  lilypads::draw_night_backdrop();
  lilypads::draw_singer();
  lilypads::draw_speaker_cabinets();
}

void BM_draw_whole_scene(benchmark::State& state) {
  for (auto _ : state) {
    lilypads::reset_show_state();
    const auto recording = lilypads::offline::record(draw_scene);
    benchmark::DoNotOptimize(recording.screens.back().pixels.data());
  }
}
BENCHMARK(BM_draw_whole_scene)->Unit(benchmark::kMicrosecond);

}  // namespace
