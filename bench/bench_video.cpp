// How long encoding the whole show as video takes, at the default 1440x1080 and 60 frames per
// second (the aim: under 20 s), and what the file weighs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/record/recorder.h"
#include "app/video/video.h"

namespace {

namespace fs = std::filesystem;

// Each run encodes the whole show; a few runs show how steady the time is.
constexpr int whole_show_runs = 3;

void encode_whole_show(benchmark::State& state, const lilypads::VideoOptions& options) {
  const lilypads::virtual_host::Run recording = lilypads::record_show();
  std::string directory = (fs::temp_directory_path() / "lilypads-bench-XXXXXX").string();
  if (::mkdtemp(directory.data()) == nullptr) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::string path = directory + "/show.mp4";
  for (auto _ : state) {
    const std::string error = lilypads::write_video(path, recording, options);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  if (fs::exists(path)) {
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    state.counters["show_s"] =
        static_cast<double>(recording.end_clock) / static_cast<double>(lilypads::timer_clock_hz);
  }
  fs::remove_all(directory);
}

void BM_encode_whole_show_default(benchmark::State& state) {
  encode_whole_show(state, lilypads::VideoOptions{});
}
BENCHMARK(BM_encode_whole_show_default)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(whole_show_runs)
    ->UseRealTime();

// The tests' size and rate, to see what the test suite spends on its encode.
void BM_encode_whole_show_960x720_at_5(benchmark::State& state) {
  encode_whole_show(state, lilypads::VideoOptions{960, 720, 5});
}
BENCHMARK(BM_encode_whole_show_960x720_at_5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
