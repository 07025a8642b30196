// The recorder as people run it: one whole lilypads-record process, from spawn to exit, for the
// common outputs and the film. The aim: --wav with --tones well under 0.1 s, at least a thousand
// times faster than the show plays (show_speedup), and --version in a few milliseconds (nothing
// loaded that the run does not use). process_cpu_s is a run's CPU time, all its threads'.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/record/recorder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the recorder with args in directory, its standard output and error to /dev/null. Returns
// its exit status, or -1 if it could not be run or did not exit.
int run_recorder_process(const std::vector<std::string>& args, const std::string& directory) {
  std::vector<std::string> words{LILYPADS_RECORD_BINARY};
  for (const std::string& arg : args)
    words.push_back(arg.starts_with("-") ? arg : directory + "/" + arg);
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int raw = 0;
  if (::waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

void whole_process(benchmark::State& state, const std::vector<std::string>& args) {
  std::string directory = (fs::temp_directory_path() / "lilypads-bench-XXXXXX").string();
  if (::mkdtemp(directory.data()) == nullptr) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  // The recorders' CPU time, every thread's, as the kernel counts it for children waited for.
  const auto children_cpu_seconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  };
  const double cpu_before = children_cpu_seconds();
  for (auto _ : state) {
    if (run_recorder_process(args, directory) != 0) {
      state.SkipWithError("the recorder failed");
      break;
    }
  }
  state.counters["process_cpu_s"] =
      benchmark::Counter(children_cpu_seconds() - cpu_before, benchmark::Counter::kAvgIterations);
  // How many times faster than the show plays, over the whole run it records.
  const lilypads::virtual_host::Run recording = lilypads::record_show();
  const double show_seconds =
      static_cast<double>(recording.end_clock) / static_cast<double>(lilypads::timer_clock_hz);
  state.counters["show_s"] = show_seconds;
  state.counters["show_speedup"] = benchmark::Counter(
      show_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove_all(directory);
}

void BM_process_wav_and_tones(benchmark::State& state) {
  whole_process(state, {"--wav", "a.wav", "--tones", "t.csv"});
}
BENCHMARK(BM_process_wav_and_tones)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_process_version(benchmark::State& state) {
  whole_process(state, {"--version"});
}
BENCHMARK(BM_process_version)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_process_png(benchmark::State& state) {
  whole_process(state, {"--png", "a.png"});
}
BENCHMARK(BM_process_png)->Unit(benchmark::kMillisecond)->UseRealTime();

// The film, in each format, at its defaults (1440x1080, 60 frames a second): the aim, at least
// 150 times faster than the show plays; bench_video sets its encoding beside the peer's.
#if LILYPADS_HAS_VIDEO
void BM_process_video_mp4(benchmark::State& state) {
  whole_process(state, {"--video", "v.mp4"});
}
BENCHMARK(BM_process_video_mp4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_process_video_webm(benchmark::State& state) {
  whole_process(state, {"--video", "v.webm"});
}
BENCHMARK(BM_process_video_webm)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Every file but the video in one run, as the pictures script and the tests ask for them.
void BM_process_every_file_but_video(benchmark::State& state) {
  whole_process(state,
                {"--png", "a.png", "--wav", "a.wav", "--tones", "t.csv", "--score", "s.svg"});
}
BENCHMARK(BM_process_every_file_but_video)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
