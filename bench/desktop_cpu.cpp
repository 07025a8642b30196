// desktop_cpu: what a whole show of the desktop program costs in CPU, beside its floor, a bare SDL
// program that only plays a square wave at the same buffer (sound_floor), both started at once
// and run side by side for the show's length on a sound server of their own (PulseAudio, then
// PipeWire, each with a null sink) and a virtual X server. For each it gives the share of one
// core, and thread by thread (as named) the CPU and the wakeups (voluntary context switches), so
// that what the show costs above its floor can be placed. Not a test; run after a release build:
//   build/release/bench/desktop_cpu [--server pulseaudio|pipewire] [--driver NAME] [--runs N]
// --driver sets SDL_AUDIODRIVER for both programs (by default SDL chooses, as for a user).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/program.h"

namespace {

using lilypads::desktop_test::EnvironmentChanges;
using lilypads::desktop_test::Finished;
using lilypads::desktop_test::Process;
using lilypads::desktop_test::SoundServer;
using lilypads::desktop_test::SoundServerKind;
using lilypads::desktop_test::TempDir;
using lilypads::desktop_test::VirtualDisplay;

// How often each process's threads are looked at: often enough to see most of a thread that
// lives only a while (the program's sound device threads come and go with their devices).
constexpr std::chrono::milliseconds thread_look_interval{200};

struct ThreadSeen {
  std::string name;
  double cpu_seconds = 0.0;
  long wakeups = 0;  // voluntary context switches: each a sleep the thread woke from
  long preempted = 0;
};

std::optional<ThreadSeen> read_thread(const std::string& task_dir) {
  std::ifstream stat_file(task_dir + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ThreadSeen seen;
  seen.name = stat.substr(open + 1, close - open - 1);
  // After the name: state, then fields 4 on; utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14 || number == 15) ticks += std::stol(field);
  }
  seen.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status(task_dir + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) seen.wakeups = std::stol(line.substr(24));
    if (line.starts_with("nonvoluntary_ctxt_switches:"))
      seen.preempted = std::stol(line.substr(27));
  }
  return seen;
}

// Each thread of a process as last seen, by thread id.
class ThreadWatch {
 public:
  explicit ThreadWatch(pid_t pid)
      : task_dir_("/proc/" + std::to_string(pid) + "/task"), main_thread_id_(std::to_string(pid)) {}
  void look() {
    DIR* dir = opendir(task_dir_.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      auto seen = read_thread(task_dir_ + "/" + entry->d_name);
      if (!seen) continue;
      // The main thread apart from any other of the same name.
      if (entry->d_name == main_thread_id_) seen->name += " (main)";
      threads_[entry->d_name] = *seen;
    }
    closedir(dir);
  }
  // The threads' figures summed by name, largest CPU first.
  std::vector<ThreadSeen> by_name() const {
    std::map<std::string, ThreadSeen> sums;
    for (const auto& [id, seen] : threads_) {
      ThreadSeen& sum = sums[seen.name];
      sum.name = seen.name;
      sum.cpu_seconds += seen.cpu_seconds;
      sum.wakeups += seen.wakeups;
      sum.preempted += seen.preempted;
    }
    std::vector<ThreadSeen> list;
    for (const auto& [name, sum] : sums)
      list.push_back(sum);
    std::sort(list.begin(), list.end(), [](const ThreadSeen& a, const ThreadSeen& b) {
      return a.cpu_seconds > b.cpu_seconds;
    });
    return list;
  }

 private:
  std::string task_dir_;
  std::string main_thread_id_;
  std::map<std::string, ThreadSeen> threads_;
};

void print_program(const char* what, const Finished& finished, const ThreadWatch& watch) {
  const double share = 100.0 * finished.cpu_seconds / finished.wall_seconds;
  std::printf("  %-10s CPU %.2f s over %.1f s: %.3f%% of one core\n", what, finished.cpu_seconds,
              finished.wall_seconds, share);
  for (const ThreadSeen& thread : watch.by_name()) {
    std::printf("    %-16s %.3f%%  %6ld wakeups (%.1f/s), %ld preempted\n", thread.name.c_str(),
                100.0 * thread.cpu_seconds / finished.wall_seconds, thread.wakeups,
                static_cast<double>(thread.wakeups) / finished.wall_seconds, thread.preempted);
  }
}

// One run of the show beside its floor; false if it could not be made.
bool run_side_by_side(SoundServerKind kind, const std::optional<std::string>& driver) {
  TempDir dir;
  SoundServer server(dir.path(), kind);
  VirtualDisplay display(1280, 1024);
  if (!server.ready() || !display.ready()) {
    std::fprintf(stderr, "desktop_cpu: the sound server or Xvfb did not start (%s)\n",
                 server.log_path().c_str());
    return false;
  }
  EnvironmentChanges environment = lilypads::desktop_test::clean_environment();
  const EnvironmentChanges& client = server.program_environment();
  environment.insert(environment.end(), client.begin(), client.end());
  if (driver) environment.emplace_back("SDL_AUDIODRIVER", *driver);
  EnvironmentChanges show_environment = environment;
  show_environment.emplace_back("DISPLAY", display.name());

  Process floor({LILYPADS_SOUND_FLOOR}, environment, dir.file("floor.out"), dir.file("floor.err"));
  Process show({LILYPADS_PROGRAM}, show_environment, dir.file("show.out"), dir.file("show.err"));
  if (!floor.started() || !show.started()) return false;
  ThreadWatch floor_threads(floor.pid());
  ThreadWatch show_threads(show.pid());
  std::optional<Finished> show_finished;
  while (!(show_finished = show.wait_for(0.0))) {
    floor_threads.look();
    show_threads.look();
    std::this_thread::sleep_for(thread_look_interval);
  }
  floor_threads.look();
  floor.send_signal(SIGTERM);
  const std::optional<Finished> floor_finished = floor.wait_for(10.0);
  if (!floor_finished || !show_finished->exited_with(0) || !floor_finished->exited_with(0)) {
    std::fprintf(
        stderr, "desktop_cpu: show %s, floor %s; see %s\n", show_finished->describe().c_str(),
        floor_finished ? floor_finished->describe().c_str() : "still running", dir.path().c_str());
    dir.keep();
    return false;
  }
  std::printf("%s%s%s:\n", lilypads::desktop_test::name_of(kind), driver ? ", SDL driver " : "",
              driver ? driver->c_str() : "");
  print_program("show", *show_finished, show_threads);
  print_program("floor", *floor_finished, floor_threads);
  std::printf("  the show costs %.2f times its floor\n",
              show_finished->cpu_seconds / show_finished->wall_seconds /
                  (floor_finished->cpu_seconds / floor_finished->wall_seconds));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<SoundServerKind> servers = {SoundServerKind::pulseaudio, SoundServerKind::pipewire};
  std::optional<std::string> driver;
  int runs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    const std::string_view value = argv[i + 1];
    if (option == "--server") {
      servers = {value == "pipewire" ? SoundServerKind::pipewire : SoundServerKind::pulseaudio};
    } else if (option == "--driver") {
      driver = std::string(value);
    } else if (option == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "desktop_cpu: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  bool all_ran = true;
  for (int run = 0; run < runs; ++run) {
    for (const SoundServerKind kind : servers) {
      if (!SoundServer::installed(kind)) {
        std::printf("%s: not installed\n", lilypads::desktop_test::name_of(kind));
        continue;
      }
      all_ran = run_side_by_side(kind, driver) && all_ran;
    }
  }
  return all_ran ? 0 : 1;
}
