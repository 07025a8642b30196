// What encoding the whole show as a film costs, as the recorder's --video does it after its run
// (the run recorded, then the film written), at the default 1440x1080 and 60 frames a second,
// beside the peer it replaced: every frame encoded, repeats and all. The aims: at least 150 times
// faster than the show plays (show_speedup, over wall time) and at most a tenth of the peer's CPU
// time (CPU is the process's, every thread's; compare the rows). Each row also gives the film's
// pictures (frames) and its size. The whole recorder process, loading the encoder and FFmpeg too,
// is in bench_recorder_process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "app/record/recorder.h"
#include "app/video/ffmpeg_handles.h"
#include "app/video/video.h"

namespace {

namespace fs = std::filesystem;

// Each run encodes the whole show; a few runs show how steady the time is.
constexpr int whole_show_runs = 3;

// How many pictures the film's video stream holds, or -1 if it cannot be read.
double video_pictures(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  const lilypads::ffmpeg::InputFormatPtr input(raw);
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return -1;
  const lilypads::ffmpeg::PacketPtr packet(av_packet_alloc());
  double pictures = 0;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == video) ++pictures;
    av_packet_unref(packet.get());
  }
  return pictures;
}

void encode_whole_show(benchmark::State& state, const std::string& file_name,
                       const lilypads::VideoOptions& options) {
  std::string directory = (fs::temp_directory_path() / "lilypads-bench-XXXXXX").string();
  if (::mkdtemp(directory.data()) == nullptr) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::string path = directory + "/" + file_name;
  double show_seconds = 0;
  for (auto _ : state) {
    const lilypads::virtual_host::Run recording = lilypads::record_show();
    show_seconds =
        static_cast<double>(recording.end_clock) / static_cast<double>(lilypads::timer_clock_hz);
    const std::string error = lilypads::write_video(path, recording, options);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  if (fs::exists(path)) {
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    state.counters["frames"] = video_pictures(path);
    state.counters["show_s"] = show_seconds;
    state.counters["show_speedup"] = benchmark::Counter(
        show_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  fs::remove_all(directory);
}

lilypads::VideoOptions every_frame() {
  lilypads::VideoOptions options;
  options.every_frame = true;
  return options;
}

void BM_film_mp4_changed_frames(benchmark::State& state) {
  encode_whole_show(state, "show.mp4", lilypads::VideoOptions{});
}
void BM_film_mp4_every_frame_peer(benchmark::State& state) {
  encode_whole_show(state, "show.mp4", every_frame());
}
void BM_film_webm_changed_frames(benchmark::State& state) {
  encode_whole_show(state, "show.webm", lilypads::VideoOptions{});
}
BENCHMARK(BM_film_mp4_changed_frames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(whole_show_runs)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_film_mp4_every_frame_peer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(whole_show_runs)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_film_webm_changed_frames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(whole_show_runs)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The tests' size, to see what the test suite spends on each encode.
void BM_film_960x720_mp4(benchmark::State& state) {
  encode_whole_show(state, "show.mp4", lilypads::VideoOptions{960, 720, 60});
}
void BM_film_960x720_webm(benchmark::State& state) {
  encode_whole_show(state, "show.webm", lilypads::VideoOptions{960, 720, 60});
}
BENCHMARK(BM_film_960x720_mp4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_film_960x720_webm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
