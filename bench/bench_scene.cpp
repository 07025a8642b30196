// How long drawing the whole scene takes: mode set, clear, backdrop, singer and cabinets.
#include <benchmark/benchmark.h>

#include "platform/host/virtual/virtual_host.h"
#include "show/show.h"

namespace {

void BM_draw_whole_scene(benchmark::State& state) {
  for (auto _ : state) {
    const auto recording = lilypads::virtual_host::run(lilypads::draw_scene);
    benchmark::DoNotOptimize(recording.screens.latest.data());
  }
}
BENCHMARK(BM_draw_whole_scene)->Unit(benchmark::kMicrosecond);

}  // namespace
