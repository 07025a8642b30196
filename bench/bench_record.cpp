// The recorder's whole offline run: the show on the virtual clock, and its sound rendered.
#include <benchmark/benchmark.h>

#include "app/record/recorder.h"
#include "app/video/recording_sound.h"
#include "platform/speaker_synth.h"

namespace {

void BM_run_show_offline(benchmark::State& state) {
  for (auto _ : state) {
    const auto recording = lilypads::record_show();
    benchmark::DoNotOptimize(recording.tones.data());
  }
}
BENCHMARK(BM_run_show_offline)->Unit(benchmark::kMillisecond);

void BM_run_show_and_render_wav(benchmark::State& state) {
  for (auto _ : state) {
    const auto recording = lilypads::record_show();
    const auto samples = lilypads::render_recording(recording, lilypads::show_sample_rate_hz);
    benchmark::DoNotOptimize(samples.data());
  }
}
BENCHMARK(BM_run_show_and_render_wav)->Unit(benchmark::kMillisecond);

}  // namespace
