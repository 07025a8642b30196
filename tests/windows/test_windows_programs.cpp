// lilypads.exe and lilypads-record.exe, the programs for Windows, as a Windows user meets them:
// run under Wine, the show's window on a virtual X server and its sound on a PulseAudio null sink
// of the test's own, both held against what the Linux recorder makes of the same show. Skipped,
// saying so, where Wine or the cross compiler is missing or the programs are not built.
//
// Wine's first start in a fresh prefix takes seconds, so the tests share one prefix, made once
// for all of them by a CTest fixture (WinePrefix.Prepare, LILYPADS_WINE_PREFIX_DIR) and removed
// by another; a test run on its own makes its own once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/record/recorder.h"
#include "platform/timeline.h"
#include "tests/support/program.h"

namespace lilypads::desktop_test {
namespace {

const std::string windows_bin_dir = LILYPADS_WINDOWS_BIN_DIR;
const std::string windows_program = windows_bin_dir + "/lilypads.exe";
const std::string windows_recorder = windows_bin_dir + "/lilypads-record.exe";
const std::string linux_program = LILYPADS_PROGRAM;
const std::string linux_recorder = LILYPADS_RECORD_BINARY;
const std::string wine = LILYPADS_WINE;
constexpr bool has_cross_compiler = LILYPADS_HAS_CROSS_COMPILER;

constexpr const char* window_name = "LILYPADS";
constexpr int rate_hz = 48'000;
constexpr int desktop_width = 1280;
constexpr int desktop_height = 1024;
// Wine's fresh process in a prepared prefix starts its helpers (wineserver, services, the
// desktop's explorer) before the program's own code runs.
constexpr double window_timeout_seconds = 60.0;

// Why these tests cannot run here, or empty.
std::string skip_reason() {
  if (!has_cross_compiler) return "the mingw-w64 cross compiler is not installed";
  if (wine.empty() || !std::filesystem::exists(wine)) return "Wine (wine64) is not installed";
  for (const std::string& exe : {windows_program, windows_recorder}) {
    if (!std::filesystem::exists(exe)) return exe + " is not built (scripts/windows builds it)";
  }
  return {};
}

std::string wineserver() {
  const std::filesystem::path beside = std::filesystem::path(wine).parent_path() / "wineserver";
  return std::filesystem::exists(beside) ? beside.string() : "wineserver";
}

// What every Wine process of the tests gets: the prefix, a home in it (Wine links the user's
// folders to the home's), no debugging chatter, and neither menu entries written for the user
// nor the .NET and HTML engines asked for. Nothing of the caller's desktop.
EnvironmentChanges wine_environment(const std::string& prefix_dir) {
  EnvironmentChanges environment = clean_environment();
  environment.emplace_back("WINEPREFIX", prefix_dir + "/prefix");
  environment.emplace_back("HOME", prefix_dir);
  environment.emplace_back("WINEDEBUG", "-all");
  environment.emplace_back("WINEDLLOVERRIDES", "winemenubuilder.exe,mscoree,mshtml=d");
  environment.emplace_back("PULSE_SERVER", std::nullopt);
  return environment;
}

// Makes a Wine prefix in prefix_dir and waits until every Wine process of it has ended. Returns
// why it failed, or empty.
std::string prepare_prefix(const std::string& prefix_dir) {
  EnvironmentChanges environment = wine_environment(prefix_dir);
  environment.emplace_back("DISPLAY", std::nullopt);
  Process boot({wine, "wineboot", "--init"}, environment, prefix_dir + "/wineboot.out",
               prefix_dir + "/wineboot.log");
  if (!boot.started()) return "wineboot did not start";
  const auto booted = boot.wait_for(300.0);
  if (!booted || !booted->exited_with(0))
    return "wineboot failed: " + read_file(prefix_dir + "/wineboot.log");
  Process settled({wineserver(), "--wait"}, environment, prefix_dir + "/wineserver.out",
                  prefix_dir + "/wineserver.log");
  if (!settled.wait_for(120.0)) return "Wine's processes did not end after wineboot";
  if (!std::filesystem::exists(prefix_dir + "/prefix/system.reg")) return "no registry made";
  return {};
}

// The prefix the tests share: the fixture's, or one made for this process.
const std::string& shared_prefix_dir() {
  static const std::string dir = [] {
    const char* fixture = std::getenv("LILYPADS_WINE_PREFIX_DIR");
    if (fixture != nullptr && std::filesystem::exists(std::string(fixture) + "/prefix/system.reg"))
      return std::string(fixture);
    static TempDir own;
    const std::string why = prepare_prefix(own.path());
    if (!why.empty()) std::fprintf(stderr, "no Wine prefix: %s\n", why.c_str());
    return own.path();
  }();
  return dir;
}

// "Z:\tmp\x\a.png": a path of this machine as a Windows program under Wine names it, with a
// drive letter and backslashes.
std::string windows_path(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = skip_reason();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(std::filesystem::exists(shared_prefix_dir() + "/prefix/system.reg"))
        << "no Wine prefix";
  }
  void TearDown() override {
    if (HasFailure()) dir_.keep();
  }

  // Runs a Windows program under Wine in directory cwd, its output in dir_/name.out and .err;
  // waits at most timeout_seconds for it.
  std::optional<Finished> run_windows(const std::string& name, const std::string& exe,
                                      const std::vector<std::string>& arguments,
                                      const std::string& cwd, double timeout_seconds = 60.0) {
    std::string command = "cd '" + cwd + "' && exec '" + wine + "' '" + exe + "'";
    for (const std::string& argument : arguments)
      command += " '" + argument + "'";
    Process process({"sh", "-c", command}, wine_environment(shared_prefix_dir()),
                    dir_.file(name + ".out"), dir_.file(name + ".err"));
    if (!process.started()) return std::nullopt;
    return process.wait_for(timeout_seconds);
  }

  TempDir dir_;
};

// The prefix the other tests share, made once (the fixture's setup), and removed with every
// Wine process of it (its cleanup).
TEST(WinePrefix, Prepare) {
  const std::string why = skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  const char* dir = std::getenv("LILYPADS_WINE_PREFIX_DIR");
  ASSERT_NE(dir, nullptr) << "the fixture names the prefix's directory";
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  const auto start = std::chrono::steady_clock::now();
  const std::string failed = prepare_prefix(dir);
  ASSERT_EQ(failed, "");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("prepare_seconds", std::to_string(seconds));
  std::printf("Wine prefix prepared in %.1f s\n", seconds);
}

TEST(WinePrefix, Remove) {
  const char* dir = std::getenv("LILYPADS_WINE_PREFIX_DIR");
  ASSERT_NE(dir, nullptr) << "the fixture names the prefix's directory";
  if (!std::filesystem::exists(dir)) return;
  if (std::filesystem::exists(std::string(dir) + "/prefix")) {
    Process kill({wineserver(), "--kill"}, wine_environment(dir), "/dev/null", "/dev/null");
    kill.wait_for(30.0);
  }
  std::filesystem::remove_all(dir);
}

using WindowsRecorder = WindowsTest;

// Every output, written by lilypads-record.exe to a path as a Windows user types it (a drive
// letter and backslashes), is the Linux recorder's file byte for byte; so is each written to
// standard output, binary, with no line ending turned into CR LF.
TEST_F(WindowsRecorder, WritesTheLinuxRecordersFilesByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // the output option first; its file follows it
    bool to_standard_output_too;
  };
  const Case cases[] = {
      {"screen.png", {"--png"}, true},
      {"later-scaled.png", {"--png", "--at", "61.5", "--png-size", "1000x750"}, false},
      {"song.wav", {"--wav"}, true},
      {"tones.csv", {"--tones"}, true},
      {"score.svg", {"--score"}, true},
      {"icon.png", {"--icon", "--icon-size", "48", "--icon-maskable"}, false},
  };
  const std::string linux_dir = dir_.file("linux");
  const std::string windows_dir = dir_.file("windows");
  std::filesystem::create_directories(linux_dir);
  std::filesystem::create_directories(windows_dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto arguments = [&](const std::string& file) {
      std::vector<std::string> given = {c.options.front(), file};
      given.insert(given.end(), c.options.begin() + 1, c.options.end());
      return given;
    };
    std::string linux_command = "'" + linux_recorder + "'";
    for (const std::string& argument : arguments(linux_dir + "/" + c.name))
      linux_command += " '" + argument + "'";
    ASSERT_EQ(run_shell(linux_command), 0);
    const std::string expected = read_file(linux_dir + "/" + c.name);
    ASSERT_FALSE(expected.empty());

    const auto finished = run_windows(c.name, windows_recorder,
                                      arguments(windows_path(windows_dir + "/" + c.name)), "/");
    ASSERT_TRUE(finished) << "lilypads-record.exe did not end";
    EXPECT_TRUE(finished->exited_with(0))
        << finished->describe() << ": " << read_file(dir_.file(std::string(c.name) + ".err"));
    EXPECT_TRUE(read_file(windows_dir + "/" + c.name) == expected) << "differs from Linux's";
    if (!c.to_standard_output_too) continue;
    const std::string piped = std::string(c.name) + ".stdout";
    const auto to_stdout = run_windows(piped, windows_recorder, arguments("-"), "/");
    ASSERT_TRUE(to_stdout) << "lilypads-record.exe did not end";
    EXPECT_TRUE(to_stdout->exited_with(0)) << to_stdout->describe();
    EXPECT_TRUE(read_file(dir_.file(piped + ".out")) == expected)
        << "standard output differs from Linux's file";
  }
  // Nothing else is left beside the files: no temporary file outlives its output.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(windows_dir))
    ++files;
  EXPECT_EQ(files, std::size(cases));
}

// Paths relative to the working directory in either slash, and outputs that cannot be written:
// each refused with the path as given and status 1, leaving nothing behind; a file already there
// is replaced whole. Messages end their lines as Windows' do, in CR LF.
TEST_F(WindowsRecorder, TakesWindowsPathsAndNamesThoseItCannotWrite) {
  std::filesystem::create_directories(dir_.file("work/sub"));
  std::filesystem::create_directories(dir_.file("work/taken.png"));
  {
    std::FILE* old = std::fopen(dir_.file("work/sub/old.csv").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("an older file, longer than nothing", old);
    std::fclose(old);
  }
  ASSERT_EQ(run_shell("'" + linux_recorder + "' --tones '" + dir_.file("tones.csv") + "'"), 0);
  const std::string tones = read_file(dir_.file("tones.csv"));
  struct Case {
    const char* name;
    std::string path;
    std::string written_to;  // empty: refused
    std::string error;
  };
  const Case cases[] = {
      {"backslashes", "sub\\a.csv", dir_.file("work/sub/a.csv"), ""},
      {"slashes", "sub/b.csv", dir_.file("work/sub/b.csv"), ""},
      {"replacing a file", ".\\sub\\old.csv", dir_.file("work/sub/old.csv"), ""},
      {"no such folder", "C:\\no\\such\\folder\\a.csv", "",
       "lilypads-record: cannot write C:\\no\\such\\folder\\a.csv: No such file or directory\r\n"},
      {"a folder", "taken.png", "", "lilypads-record: cannot write taken.png: Is a directory\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto finished =
        run_windows(c.name, windows_recorder, {"--tones", c.path}, dir_.file("work"));
    ASSERT_TRUE(finished) << "lilypads-record.exe did not end";
    if (c.written_to.empty()) {
      EXPECT_TRUE(finished->exited_with(1)) << finished->describe();
      EXPECT_EQ(read_file(dir_.file(std::string(c.name) + ".err")), c.error);
    } else {
      EXPECT_TRUE(finished->exited_with(0))
          << finished->describe() << ": " << read_file(dir_.file(std::string(c.name) + ".err"));
      EXPECT_TRUE(read_file(c.written_to) == tones);
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("work")))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.csv", "b.csv", "old.csv", "sub", "taken.png"}));
}

}  // namespace
}  // namespace lilypads::desktop_test
