// The desktop program lilypads as a person meets it: run as its own process under a virtual X
// server, its window photographed, its sound captured through SDL's disk driver, and both held
// against what lilypads-record makes of the same show on its virtual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/record/recorder.h"
#include "tests/support/program.h"

namespace lilypads::desktop_test {
namespace {

const std::string program = LILYPADS_PROGRAM;
const std::string recorder = LILYPADS_RECORD_BINARY;
constexpr const char* window_name = "LILYPADS";
// The virtual desktop: a common 5:4 monitor, so the window and fullscreen differ in shape.
constexpr int desktop_width = 1280;
constexpr int desktop_height = 1024;
// The window opens on it at three times 320 x 240, the largest multiple leaving a margin.
constexpr int opening_width = 960;
constexpr int opening_height = 720;

// The environment for lilypads: nothing of the caller's desktop, plus changes. Under the
// sanitizers, leaks inside the X and OpenGL libraries are not ours to report.
EnvironmentChanges program_environment(const EnvironmentChanges& changes) {
  EnvironmentChanges environment = clean_environment();
  environment.emplace_back("LSAN_OPTIONS",
                           "suppressions=" LILYPADS_LSAN_SUPPRESSIONS ":print_suppressions=0");
  environment.insert(environment.end(), changes.begin(), changes.end());
  return environment;
}

std::string printable(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// Whether text is the report "\r\nIllegal function call in module LILYPADS at address
// LLLL:CCCC\r\n", LLLL and CCCC four upper-case hexadecimal digits each.
bool is_illegal_function_call_report(const std::string& text) {
  const std::string before = "\r\nIllegal function call in module LILYPADS at address ";
  const std::string after = "\r\n";
  const std::string shape = "XXXX:XXXX";
  if (text.size() != before.size() + shape.size() + after.size()) return false;
  if (text.compare(0, before.size(), before) != 0) return false;
  if (text.compare(text.size() - after.size(), after.size(), after) != 0) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[before.size() + i];
    const bool hex_digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (shape[i] == ':' ? c != ':' : !hex_digit) return false;
  }
  return true;
}

// Waits until the program's window can be photographed; returns how long that took from start.
std::optional<double> wait_for_window(Process& process, const VirtualDisplay& display,
                                      const std::string& scratch) {
  constexpr double window_timeout_seconds = 15.0;
  while (process.seconds_since_start() < window_timeout_seconds && process.running()) {
    if (screenshot_window(display.name(), window_name, scratch))
      return process.seconds_since_start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Why no window came, for a failing test: whether the program still runs, and what it said.
std::string no_window(Process& process, const TempDir& dir) {
  const std::optional<Finished> finished = process.wait_for(0.0);
  return "no window; the program " +
         (finished ? "ended: " + finished->describe() : std::string("still runs")) +
         "; its standard error: \"" + read_file(dir.file("stderr")) + "\"";
}

void sleep_until_since(const Process& process, double seconds) {
  const double left = seconds - process.seconds_since_start();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

struct StableStretch {
  double from_seconds = 0.0;
  double to_seconds = 0.0;
};

// The longest stretch of the show's first minute in which the picture stands still: a
// screenshot taken in it has one right answer, whatever the few tenths of a second the program
// took to start.
StableStretch longest_stable_stretch() {
  const virtual_host::Run recording = record_show();
  constexpr double search_until_seconds = 60.0;
  StableStretch best;
  const auto& changes = recording.screens.changes;
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    const double from = static_cast<double>(changes[i].clock) / timer_clock_hz;
    const double to = static_cast<double>(changes[i + 1].clock) / timer_clock_hz;
    if (to > search_until_seconds) break;
    if (to - from > best.to_seconds - best.from_seconds) best = {from, to};
  }
  return best;
}

void expect_view_matches(const Image& shot, const Image& screen, const TempDir& dir,
                         const std::string& name) {
  const ViewComparison comparison = compare_view(shot, screen);
  ::testing::Test::RecordProperty(name + "_size",
                                  std::to_string(shot.width) + "x" + std::to_string(shot.height));
  EXPECT_EQ(comparison.mismatches, 0)
      << name << ": " << comparison.first_mismatch << "; see " << dir.file(name + "-diff.ppm");
  EXPECT_GT(comparison.checked, (comparison.checked + comparison.blended) / 4)
      << name << ": too little of the picture compared exactly";
  if (comparison.mismatches > 0) {
    write_ppm(dir.file(name + "-actual.ppm"), shot);
    write_ppm(dir.file(name + "-diff.ppm"), comparison.diff);
  }
}

// The recorder's picture at seconds from program start, scaled to the area the screen fills in
// a width x height window.
std::optional<Image> recorded_view(double seconds, int width, int height, const TempDir& dir,
                                   const std::string& name) {
  const ViewArea area = view_area(width, height);
  const std::string png = dir.file(name + "-recorded.png");
  if (run_shell("'" + recorder + "' --png '" + png + "' --at " + std::to_string(seconds) +
                " --png-size " + std::to_string(area.width) + "x" + std::to_string(area.height)) !=
      0) {
    return std::nullopt;
  }
  return read_image(png, dir.file(name + "-recorded.ppm"));
}

// The window shows exactly the recorder's scaled picture: both go through the one scaler.
void expect_view_is_recorders(const Image& shot, const Image& recorded, const TempDir& dir,
                              const std::string& name) {
  const ViewComparison comparison = compare_view_exactly(shot, recorded);
  EXPECT_EQ(comparison.mismatches, 0)
      << name << ": " << comparison.first_mismatch << "; " << comparison.mismatches
      << " pixels differ in all; see " << dir.file(name + "-exact.ppm");
  EXPECT_EQ(comparison.checked, recorded.width * recorded.height) << name;
  if (comparison.mismatches > 0) {
    write_ppm(dir.file(name + "-actual.ppm"), shot);
    write_ppm(dir.file(name + "-exact.ppm"), comparison.diff);
  }
}

// The whole show with its sound captured: the program ends by itself with status 0, prints
// nothing, and every sample of the performance is the recorder's. The disk driver writes the
// samples raw in the format asked for (48 kHz mono 16-bit) and paces itself by sleeping one
// buffer's length (SDL_DISKAUDIODELAY unset), much as a sound card would.
TEST(DesktopProgram, PlaysTheWholeShowAndItsSoundIsTheRecordersSampleForSample) {
  TempDir dir;
  VirtualDisplay display(desktop_width, desktop_height);
  ASSERT_TRUE(display.ready()) << "Xvfb did not start";
  ASSERT_EQ(run_shell("'" + recorder + "' --wav '" + dir.file("recorded.wav") + "'"), 0);
  int recorded_rate_hz = 0;
  const auto recorded = read_wav_samples(dir.file("recorded.wav"), &recorded_rate_hz);
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded_rate_hz, 48'000);
  const double show_seconds = static_cast<double>(recorded->size()) / recorded_rate_hz;

  Process process({program},
                  program_environment({{"DISPLAY", display.name()},
                                       {"SDL_AUDIODRIVER", "disk"},
                                       {"SDL_DISKAUDIOFILE", dir.file("played.raw")}}),
                  dir.file("stdout"), dir.file("stderr"));
  ASSERT_TRUE(process.started());
  const auto finished = process.wait_for(show_seconds * 1.5 + 20.0);
  ASSERT_TRUE(finished) << "still running long after the show";
  EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
  EXPECT_EQ(read_file(dir.file("stdout")), "");
  EXPECT_EQ(read_file(dir.file("stderr")), "");
  // It keeps the show's pace: neither hurried nor held up.
  EXPECT_GT(finished->wall_seconds, show_seconds * 0.9);
  EXPECT_LT(finished->wall_seconds, show_seconds * 1.2 + 5.0);

  const double cpu_share = finished->cpu_seconds / finished->wall_seconds;
  RecordProperty("wall_seconds", std::to_string(finished->wall_seconds));
  RecordProperty("cpu_seconds", std::to_string(finished->cpu_seconds));
  RecordProperty("cpu_share_percent", std::to_string(100.0 * cpu_share));
  RecordProperty("peak_memory_kib", std::to_string(finished->max_rss_kib));
  std::printf("whole run: %.2f s, CPU %.2f s (%.2f%% of one core), peak memory %.1f MiB\n",
              finished->wall_seconds, finished->cpu_seconds, 100.0 * cpu_share,
              static_cast<double>(finished->max_rss_kib) / 1024.0);

  const std::vector<std::int16_t> played = read_raw_samples(dir.file("played.raw"));
  const auto first_sound = [](const std::vector<std::int16_t>& samples) {
    return std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }) -
           samples.begin();
  };
  const auto recorded_first = first_sound(*recorded);
  const auto played_first = first_sound(played);
  ASSERT_LT(recorded_first, static_cast<std::ptrdiff_t>(recorded->size())) << "a silent show";
  ASSERT_LT(played_first, static_cast<std::ptrdiff_t>(played.size())) << "nothing was heard";
  const auto recorded_last =
      std::find_if(recorded->rbegin(), recorded->rend(), [](std::int16_t s) { return s != 0; })
          .base() -
      recorded->begin();
  const std::ptrdiff_t offset = played_first - recorded_first;
  ASSERT_GE(offset, 0) << "the program's sound cannot start before its own silence";
  ASSERT_GE(static_cast<std::ptrdiff_t>(played.size()), recorded_last + offset)
      << "the program's sound stops before the performance ends";
  std::ptrdiff_t mismatches = 0;
  std::ptrdiff_t first_mismatch = -1;
  for (std::ptrdiff_t i = recorded_first; i < recorded_last; ++i) {
    if (played[static_cast<std::size_t>(i + offset)] != (*recorded)[static_cast<std::size_t>(i)]) {
      if (first_mismatch < 0) first_mismatch = i;
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at recorded sample " << first_mismatch << " ("
                           << static_cast<double>(first_mismatch) / recorded_rate_hz << " s)";
  RecordProperty("leading_silence_samples", std::to_string(offset));
  if (HasFailure()) dir.keep();
}

// Without a display nobody would see the show: one line saying what is missing, then the
// failure report, exactly, at once.
TEST(DesktopProgram, WithoutADisplayReportsIllegalFunctionCallAndEndsWithStatus1) {
  struct Case {
    const char* name;
    EnvironmentChanges environment;
    std::string line;  // the first line: exactly this, or this and SDL's words in brackets
    bool sdl_words;
  };
  TempDir runtime_dir;
  const std::string no_display = "lilypads: no display to open a window on: ";
  const Case cases[] = {
      {"no display named", {}, no_display + "neither DISPLAY nor WAYLAND_DISPLAY is set", false},
      {"a display with no server",
       {{"DISPLAY", ":4093"}},
       no_display + "cannot reach DISPLAY=:4093",
       true},
      {"a Wayland display with no compositor",
       {{"WAYLAND_DISPLAY", "lilypads-test-none"}, {"XDG_RUNTIME_DIR", runtime_dir.path()}},
       no_display + "cannot reach WAYLAND_DISPLAY=lilypads-test-none",
       true},
      {"a Wayland display with no runtime directory",
       {{"WAYLAND_DISPLAY", "lilypads-test-none"}, {"XDG_RUNTIME_DIR", std::nullopt}},
       no_display + "WAYLAND_DISPLAY is set, but neither XDG_RUNTIME_DIR, where its socket lies, "
                    "nor DISPLAY is",
       false},
      {"both displays unreachable",
       {{"DISPLAY", ":4093"}, {"WAYLAND_DISPLAY", runtime_dir.file("none")}},
       no_display + "cannot reach DISPLAY=:4093 or WAYLAND_DISPLAY=" + runtime_dir.file("none"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Process process({program}, program_environment(c.environment), dir.file("stdout"),
                    dir.file("stderr"));
    const auto finished = process.wait_for(10.0);
    ASSERT_TRUE(finished) << "still running without a display";
    EXPECT_TRUE(finished->exited_with(1)) << finished->describe();
    EXPECT_LT(finished->wall_seconds, 3.0) << "not at once";
    const std::string err = read_file(dir.file("stderr"));
    const std::size_t line_end = err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << "stderr: \"" << printable(err) << "\"";
    const std::string line = err.substr(0, line_end);
    if (c.sdl_words) {
      EXPECT_TRUE(line.starts_with(c.line + " (") && line.ends_with(")") &&
                  line.size() > c.line.size() + 3)
          << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
    const std::string report = err.substr(line_end + 1);
    EXPECT_TRUE(is_illegal_function_call_report(report)) << "stderr: \"" << printable(err) << "\"";
    EXPECT_EQ(read_file(dir.file("stdout")), "");
  }
}

// The two questions a packaged program is asked, answered without a window: there is no display
// here, so a show started by mistake would end with its report and status 1. Any other argument
// is a one-line usage error that names it.
TEST(DesktopProgram, HelpAndVersionPrintAndExitZeroAndAnyOtherArgumentIsAUsageError) {
  const std::string usage_start = "Usage: lilypads [--help | --version]\n";
  // The version both programs carry, as the recorder gives it: "lilypads-record 1.2.3\n".
  const std::string version =
      "lilypads" + recorder_version().substr(std::string_view(recorder_program_name).size());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "usage": the usage text; otherwise exactly this
    std::string err;  // exactly this
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage", ""},
      {{"-h"}, 0, "usage", ""},
      {{"--bogus", "--help"}, 0, "usage", ""},
      {{"--version"}, 0, version, ""},
      // --version wins wherever it stands, as in the recorder
      {{"--help", "--version"}, 0, version, ""},
      {{"--version", "-h", "--bogus"}, 0, version, ""},
      {{"--bogus"}, 2, "", "lilypads: unexpected argument '--bogus' (see lilypads --help)\n"},
      {{"--versions"}, 2, "", "lilypads: unexpected argument '--versions' (see lilypads --help)\n"},
      {{"--help=yes"}, 2, "", "lilypads: unexpected argument '--help=yes' (see lilypads --help)\n"},
      {{"scene.png", "--bogus"},
       2,
       "",
       "lilypads: unexpected argument 'scene.png' (see lilypads --help)\n"},
      {{""}, 2, "", "lilypads: unexpected argument '' (see lilypads --help)\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args)
      joined += "'" + arg + "' ";
    SCOPED_TRACE(joined);
    TempDir dir;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process process(argv, program_environment({}), dir.file("stdout"), dir.file("stderr"));
    const auto finished = process.wait_for(10.0);
    ASSERT_TRUE(finished) << "still running";
    EXPECT_TRUE(finished->exited_with(c.status)) << finished->describe();
    const std::string out = read_file(dir.file("stdout"));
    if (c.out == "usage") {
      EXPECT_TRUE(out.starts_with(usage_start)) << out;
      for (const char* entry : {"\n  -h, --help ", "\n  --version "})
        EXPECT_NE(out.find(entry), std::string::npos) << entry << " in\n" << out;
    } else {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(read_file(dir.file("stderr")), c.err);
  }
}

// The window while the picture stands still: the recorder's screen at the same show time at 4:3,
// and exactly the recorder's picture scaled to that size, first in the window it opens with
// (960 x 720 on this desktop), then letterboxed in a window resized wider; keys before the
// final pause (space, F11, Alt+Enter) end nothing; then SIGTERM ends the program promptly, by
// that signal.
TEST(DesktopProgram, WindowShowsTheRecordersPictureAtAnySizeUntilSigterm) {
  const StableStretch stretch = longest_stable_stretch();
  ASSERT_GT(stretch.to_seconds - stretch.from_seconds, 3.0) << "no still stretch to photograph";
  const double windowed_at = stretch.from_seconds + 1.2;
  const double resized_at = stretch.from_seconds + 2.2;
  // A wide window whose height is no whole multiple of the screen's.
  constexpr int resized_width = 1100;
  constexpr int resized_height = 610;

  TempDir dir;
  const std::string reference_png = dir.file("reference.png");
  ASSERT_EQ(run_shell("'" + recorder + "' --png '" + reference_png + "' --at " +
                      std::to_string(windowed_at)),
            0);
  const auto screen = read_image(reference_png, dir.file("reference.ppm"));
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->width, 320);
  ASSERT_EQ(screen->height, 200);
  const auto windowed_recorded =
      recorded_view(windowed_at, opening_width, opening_height, dir, "windowed");
  ASSERT_TRUE(windowed_recorded);
  const auto resized_recorded =
      recorded_view(windowed_at, resized_width, resized_height, dir, "resized");
  ASSERT_TRUE(resized_recorded);

  VirtualDisplay display(desktop_width, desktop_height);
  ASSERT_TRUE(display.ready()) << "Xvfb did not start";
  Process process({program},
                  program_environment({{"DISPLAY", display.name()}, {"SDL_AUDIODRIVER", "dummy"}}),
                  dir.file("stdout"), dir.file("stderr"));
  const auto window_seen = wait_for_window(process, display, dir.file("shot.ppm"));
  ASSERT_TRUE(window_seen) << no_window(process, dir);

  sleep_until_since(process, *window_seen + windowed_at);
  const auto windowed = screenshot_window(display.name(), window_name, dir.file("shot.ppm"));
  ASSERT_TRUE(windowed);
  EXPECT_EQ(windowed->width, opening_width);
  EXPECT_EQ(windowed->height, opening_height);
  expect_view_matches(*windowed, *screen, dir, "windowed");
  expect_view_is_recorders(*windowed, *windowed_recorded, dir, "windowed");

  ASSERT_TRUE(resize_window(display.name(), window_name, resized_width, resized_height));
  sleep_until_since(process, *window_seen + resized_at);
  const auto resized = screenshot_window(display.name(), window_name, dir.file("shot.ppm"));
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width, resized_width);
  EXPECT_EQ(resized->height, resized_height);
  expect_view_matches(*resized, *screen, dir, "resized");
  expect_view_is_recorders(*resized, *resized_recorded, dir, "resized");

  ASSERT_TRUE(send_key(display.name(), window_name, "space", false));
  ASSERT_TRUE(send_key(display.name(), window_name, "F11", false));
  ASSERT_TRUE(send_key(display.name(), window_name, "Return", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(process.running()) << "a key before the final pause ended the show";

  process.send_signal(SIGTERM);
  const auto finished = process.wait_for(5.0);
  ASSERT_TRUE(finished) << "still running after SIGTERM";
  EXPECT_TRUE(finished->killed_by(SIGTERM)) << finished->describe();
  EXPECT_EQ(read_file(dir.file("stdout")), "");
  EXPECT_EQ(read_file(dir.file("stderr")), "");
  if (HasFailure()) dir.keep();
}

// A shell command's standard output.
std::string output_of(const std::string& command, const TempDir& dir) {
  const std::string file = dir.file("output.txt");
  if (run_shell(command + " > '" + file + "' 2>&1") != 0) return "";
  return read_file(file);
}

// What the desktop sees of the window: the singer icon (the recorder's, pixel for pixel), the
// desktop entry's window class, and no request to bypass the compositor.
TEST(DesktopProgram, WindowCarriesTheSingerIconAndTheDesktopEntrysClass) {
  TempDir dir;
  constexpr int icon_size_px = 64;
  ASSERT_EQ(run_shell("'" + recorder + "' --icon '" + dir.file("icon.png") + "' --icon-size " +
                      std::to_string(icon_size_px)),
            0);
  const auto icon = read_image(dir.file("icon.png"), dir.file("icon.ppm"));
  ASSERT_TRUE(icon);
  const std::string entry = read_file(LILYPADS_DESKTOP_ENTRY);
  const std::string class_key = "\nStartupWMClass=";
  const auto class_at = entry.find(class_key);
  ASSERT_NE(class_at, std::string::npos) << "the desktop entry names the window's class";
  const std::string entry_class = entry.substr(
      class_at + class_key.size(), entry.find('\n', class_at + 1) - class_at - class_key.size());

  VirtualDisplay display(desktop_width, desktop_height);
  ASSERT_TRUE(display.ready()) << "Xvfb did not start";
  Process process({program},
                  program_environment({{"DISPLAY", display.name()}, {"SDL_AUDIODRIVER", "dummy"}}),
                  dir.file("stdout"), dir.file("stderr"));
  ASSERT_TRUE(wait_for_window(process, display, dir.file("shot.ppm"))) << no_window(process, dir);
  const unsigned long id = window_id(display.name(), window_name);
  ASSERT_NE(id, 0UL);
  const std::string xprop = "xprop -display '" + display.name() + "' -id " + std::to_string(id);

  EXPECT_EQ(output_of(xprop + " WM_CLASS", dir),
            "WM_CLASS(STRING) = \"" + entry_class + "\", \"" + entry_class + "\"\n");
  // xprop says "not found" (or, for an atom nobody made, "no such atom") without a value.
  const std::string bypass = output_of(xprop + " _NET_WM_BYPASS_COMPOSITOR", dir);
  EXPECT_EQ(bypass.find('='), std::string::npos)
      << "a window among others asks for no compositor bypass: " << bypass;
  EXPECT_NE(bypass.find("_NET_WM_BYPASS_COMPOSITOR"), std::string::npos) << "xprop answered";

  const std::vector<std::uint32_t> argb = window_icon(display.name(), window_name);
  ASSERT_EQ(argb.size(), 2U + icon_size_px * icon_size_px);
  ASSERT_EQ(argb[0], static_cast<std::uint32_t>(icon->width));
  ASSERT_EQ(argb[1], static_cast<std::uint32_t>(icon->height));
  int differing = 0;
  for (int y = 0; y < icon->height; ++y) {
    for (int x = 0; x < icon->width; ++x) {
      const std::uint8_t* rgb = icon->at(x, y);
      const std::uint32_t expected = 0xFF000000U | std::uint32_t{rgb[0]} << 16 |
                                     std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]};
      if (argb[2 + static_cast<std::size_t>(y * icon->width + x)] != expected) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "the window's icon is the recorder's singer";

  process.send_signal(SIGTERM);
  ASSERT_TRUE(process.wait_for(5.0));
  if (HasFailure()) dir.keep();
}

// Ended from outside during the show: closing the window ends it as its own end does, status 0;
// SIGINT, and SIGHUP (its terminal closed, a logout), end it by that signal. Either way at once,
// silently; and so too while the sound is caught opening a device on a sound server that takes
// the connection and never answers. With no sound server at all the show plays on, and says so
// in one line.
TEST(DesktopProgram, ClosingTheWindowSigintOrSighupEndsItAtOnce) {
  enum class Sound { card, mute_server, no_server };
  struct Case {
    const char* name;
    int signal_number;  // 0: the window is closed
    Sound sound;        // mute_server: the sound plays to a server that never answers
    const char* err;
  };
  const char* no_sound =
      "lilypads: no sound device: the show plays on, and its sound joins it when a device "
      "appears\n";
  const Case cases[] = {
      {"window closed", 0, Sound::card, ""},
      {"SIGINT", SIGINT, Sound::card, ""},
      {"SIGHUP", SIGHUP, Sound::card, ""},
      {"window closed, a server that never answers", 0, Sound::mute_server, ""},
      {"SIGTERM, a server that never answers", SIGTERM, Sound::mute_server, ""},
      {"window closed, no sound server", 0, Sound::no_server, no_sound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VirtualDisplay display(desktop_width, desktop_height);
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    EnvironmentChanges sound = {{"SDL_AUDIODRIVER", "dummy"}};
    std::unique_ptr<Process> mute_server;
    if (c.sound == Sound::no_server) {
      sound = {{"SDL_AUDIODRIVER", "pulseaudio"},
               {"PULSE_SERVER", "unix:" + dir.file("no-server")},
               {"HOME", dir.path()},
               {"XDG_RUNTIME_DIR", dir.path()}};
    }
    if (c.sound == Sound::mute_server) {
      // Takes every connection on its socket and keeps it, saying nothing.
      const std::string socket = dir.file("mute-server");
      mute_server = std::make_unique<Process>(
          std::vector<std::string>{"python3", "-c",
                                   "import socket, sys\n"
                                   "s = socket.socket(socket.AF_UNIX)\n"
                                   "s.bind(sys.argv[1])\n"
                                   "s.listen(8)\n"
                                   "kept = []\n"
                                   "while True:\n"
                                   "    kept.append(s.accept())\n",
                                   socket},
          EnvironmentChanges{}, dir.file("mute-server.out"), dir.file("mute-server.log"));
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(std::filesystem::exists(socket)) << read_file(dir.file("mute-server.log"));
      sound = {{"SDL_AUDIODRIVER", "pulseaudio"},
               {"PULSE_SERVER", "unix:" + socket},
               {"HOME", dir.path()},
               {"XDG_RUNTIME_DIR", dir.path()}};
    }
    EnvironmentChanges changes = {{"DISPLAY", display.name()}};
    changes.insert(changes.end(), sound.begin(), sound.end());
    Process process({program}, program_environment(changes), dir.file("stdout"),
                    dir.file("stderr"));
    const auto window_seen = wait_for_window(process, display, dir.file("shot.ppm"));
    ASSERT_TRUE(window_seen) << no_window(process, dir);
    sleep_until_since(process, *window_seen + 1.0);
    const double asked_at = process.seconds_since_start();
    if (c.signal_number == 0) {
      ASSERT_TRUE(close_window(display.name(), window_name));
    } else {
      process.send_signal(c.signal_number);
    }
    const auto finished = process.wait_for(5.0);
    ASSERT_TRUE(finished) << "still running";
    if (c.signal_number == 0) {
      EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
    } else {
      EXPECT_TRUE(finished->killed_by(c.signal_number)) << finished->describe();
    }
    EXPECT_LT(finished->wall_seconds - asked_at, 1.0) << "not at once";
    EXPECT_EQ(read_file(dir.file("stdout")), "");
    EXPECT_EQ(read_file(dir.file("stderr")), c.err);
    if (mute_server) mute_server->send_signal(SIGTERM);
  }
}

// Standard error a pipe whose reader has gone (a script's `2>&1 | head -c0`, a log reader that
// died): each line the program writes there fails, and it carries on as if it had been read,
// with the status it would have had; no death by SIGPIPE.
TEST(DesktopProgram, AStandardErrorNobodyReadsEndsNothing) {
  enum class Run { no_display, no_sound_window_closed, usage_error };
  struct Case {
    const char* name;
    Run run;
    int status;
  };
  const Case cases[] = {
      {"no display: its line and the report", Run::no_display, 1},
      {"no sound server: its line, then the window closed", Run::no_sound_window_closed, 0},
      {"an unexpected argument", Run::usage_error, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    ::close(pipe_ends[0]);
    std::unique_ptr<VirtualDisplay> display;
    EnvironmentChanges changes;
    std::vector<std::string> argv = {program};
    if (c.run == Run::no_sound_window_closed) {
      display = std::make_unique<VirtualDisplay>(desktop_width, desktop_height);
      ASSERT_TRUE(display->ready()) << "Xvfb did not start";
      changes = {{"DISPLAY", display->name()},
                 {"SDL_AUDIODRIVER", "pulseaudio"},
                 {"PULSE_SERVER", "unix:" + dir.file("no-server")},
                 {"HOME", dir.path()},
                 {"XDG_RUNTIME_DIR", dir.path()}};
    }
    if (c.run == Run::usage_error) argv.push_back("--no-such-option");
    Process process(argv, program_environment(changes), dir.file("stdout"), pipe_ends[1]);
    ::close(pipe_ends[1]);
    ASSERT_TRUE(process.started());
    if (display) {
      const auto window_seen = wait_for_window(process, *display, dir.file("shot.ppm"));
      if (!window_seen) {
        const std::optional<Finished> ended = process.wait_for(0.0);
        ADD_FAILURE() << "no window; the program " << (ended ? ended->describe() : "still runs");
        continue;
      }
      // Past the first attempt at a device, after which the line is written.
      sleep_until_since(process, *window_seen + 2.0);
      ASSERT_TRUE(close_window(display->name(), window_name));
    }
    const auto finished = process.wait_for(10.0);
    ASSERT_TRUE(finished) << "still running";
    EXPECT_TRUE(finished->exited_with(c.status)) << finished->describe();
    EXPECT_EQ(read_file(dir.file("stdout")), "");
  }
}

TEST(DesktopReportShape, AcceptsOnlyTheExactReport) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"\r\nIllegal function call in module LILYPADS at address 000E:0014\r\n", true},
      {"\r\nIllegal function call in module LILYPADS at address 0A1F:00C3\r\n", true},
      {"\r\nIllegal function call in module LILYPADS at address 000e:0014\r\n", false},
      {"\r\nIllegal function call in module LILYPADS at address 00E:0014\r\n", false},
      {"\r\nIllegal function call in module LILYPADS at address 000E-0014\r\n", false},
      {"\nIllegal function call in module LILYPADS at address 000E:0014\n", false},
      {"oops\r\nIllegal function call in module LILYPADS at address 000E:0014\r\n", false},
      {"\r\nOverflow in module LILYPADS at address 000E:0014\r\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_illegal_function_call_report(c.text), c.accepted) << printable(c.text);
}

// The screenshot comparison itself, on made-up screens: it passes a faithful picture and catches
// a shifted one, a wrong colour and grey bars.
Image made_up_screen() {
  Image screen{320, 200, std::vector<std::uint8_t>(320 * 200 * 3)};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      std::uint8_t* p = screen.at(x, y);
      // Stripes and blocks of different widths, in several colours.
      p[0] = static_cast<std::uint8_t>((x / 3 + y / 5) % 2 != 0 ? 0xFF : 0x00);
      p[1] = static_cast<std::uint8_t>((x / 7) % 3 == 0 ? 0xAA : 0x55);
      p[2] = static_cast<std::uint8_t>((y / 2) % 2 != 0 ? 0xAA : 0x00);
    }
  }
  return screen;
}

// The screen drawn into a width x height window by the rule compare_view states, with every
// output pixel given its screen pixel's colour (no blending at all), shifted right by shift_x.
Image faithful_view(const Image& screen, int width, int height, int shift_x) {
  Image view{width, height,
             std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3))};
  const int picture_width = std::min(width, height * 4 / 3);
  const int picture_height = picture_width * 3 / 4;
  const int left = (width - picture_width) / 2 + shift_x;
  const int top = (height - picture_height) / 2;
  for (int y = top; y < top + picture_height; ++y) {
    for (int x = std::max(0, left); x < std::min(width, left + picture_width); ++x) {
      const int sx = (x - left) * 320 / picture_width;
      const int sy = (y - top) * 200 / picture_height;
      std::copy_n(screen.at(sx, sy), 3, view.at(x, y));
    }
  }
  return view;
}

TEST(DesktopViewComparison, PassesAFaithfulViewAndCatchesFaults) {
  const Image screen = made_up_screen();
  struct Case {
    int width, height;
    bool has_bars;
  };
  const Case cases[] = {{960, 720, false}, {1280, 1024, true}, {1440, 900, true}};
  for (const auto& [width, height, has_bars] : cases) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    const ViewComparison faithful = compare_view(faithful_view(screen, width, height, 0), screen);
    EXPECT_EQ(faithful.mismatches, 0) << faithful.first_mismatch;
    EXPECT_GT(faithful.checked, (faithful.checked + faithful.blended) / 4);

    EXPECT_GT(compare_view(faithful_view(screen, width, height, 2), screen).mismatches, 0)
        << "shifted two pixels";

    Image wrong_colour = faithful_view(screen, width, height, 0);
    std::uint8_t* middle = wrong_colour.at(width / 2 + 1, height / 2 + 1);
    middle[1] = static_cast<std::uint8_t>(middle[1] ^ 0x80);
    EXPECT_EQ(compare_view(wrong_colour, screen).mismatches, 1) << "one wrong pixel";

    if (!has_bars) continue;
    Image grey_bars = faithful_view(screen, width, height, 0);
    std::fill_n(grey_bars.at(0, 0), 3, std::uint8_t{0x55});
    std::fill_n(grey_bars.at(width - 1, height - 1), 3, std::uint8_t{0x55});
    EXPECT_EQ(compare_view(grey_bars, screen).mismatches, 2) << "corners not black";
  }
}

// The exact comparison: it passes the picture placed in its area with black bars, and catches
// one wrong pixel, a picture one pixel off its place, a grey bar and a picture of another size.
TEST(DesktopViewComparison, ExactlyPassesOnlyThePicturePlacedWithBlackBars) {
  const Image screen = made_up_screen();
  const Image picture = faithful_view(screen, 813, 610, 0);
  const auto placed = [&](int width, int height, int shift_x) {
    Image view{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3))};
    const ViewArea area = view_area(width, height);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const int to_x = area.left + x + shift_x;
        if (to_x >= 0 && to_x < width)
          std::copy_n(picture.at(x, y), 3, view.at(to_x, area.top + y));
      }
    }
    return view;
  };
  const ViewComparison exact = compare_view_exactly(placed(1100, 610, 0), picture);
  EXPECT_EQ(exact.mismatches, 0) << exact.first_mismatch;
  EXPECT_EQ(exact.checked, 813 * 610);

  Image wrong_colour = placed(1100, 610, 0);
  wrong_colour.at(550, 300)[2] ^= 1;
  EXPECT_EQ(compare_view_exactly(wrong_colour, picture).mismatches, 1) << "one value off by one";
  EXPECT_GT(compare_view_exactly(placed(1100, 610, 1), picture).mismatches, 0) << "shifted";
  Image grey_bar = placed(1100, 610, 0);
  std::fill_n(grey_bar.at(0, 609), 3, std::uint8_t{0x55});
  EXPECT_EQ(compare_view_exactly(grey_bar, picture).mismatches, 1) << "a bar pixel not black";
  EXPECT_GT(
      compare_view_exactly(placed(1100, 610, 0), faithful_view(screen, 812, 610, 0)).mismatches, 0)
      << "a picture of another size";
}

// ImageMagick writes a picture's own depth: the recorder's 4-bit PNG comes out with samples of at
// most 15, a 16-bit one with two bytes a sample. Each is read back as the 8-bit colours it holds;
// a file that is not a whole binary PPM is refused.
TEST(DesktopPictureFiles, ReadsAnyPpmDepthAsEightBitsAndRefusesBrokenFiles) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint8_t> rgb;  // empty: refused
  };
  const Case cases[] = {
      {"8-bit", "P6\n2 1\n255\n\x00\x55\xaa\xff\x01\x80"s, {0x00, 0x55, 0xaa, 0xff, 0x01, 0x80}},
      {"4-bit, with a comment",
       "P6\n# depth 4\n2 1\n15\n\x00\x05\x0a\x0f\x01\x08"s,
       {0x00, 0x55, 0xaa, 0xff, 0x11, 0x88}},
      {"1-bit", "P6 1 1 1\n\x01\x00\x01"s, {0xff, 0x00, 0xff}},
      {"16-bit", "P6\n1 1\n65535\n\xaa\xaa\xff\xff\x80\x00"s, {0xaa, 0xff, 0x80}},
      {"16-bit, maximum 4095", "P6\n1 1\n4095\n\x0f\xff\x05\x55\x00\x00"s, {0xff, 0x55, 0x00}},
      {"maximum 0", "P6\n1 1\n0\n\x00\x00\x00"s, {}},
      {"maximum 65536", "P6\n1 1\n65536\n\x00\x00\x00\x00\x00\x00"s, {}},
      {"a sample above the maximum", "P6\n1 1\n15\n\x0f\x10\x00"s, {}},
      {"cut short", "P6\n2 1\n255\n\x00\x55\xaa\xff\x01"s, {}},
      {"no size", "P6\n255\n"s, {}},
      {"text samples", "P3\n1 1\n255\n0 0 0\n"s, {}},
  };
  TempDir dir;
  for (const auto& [what, bytes, rgb] : cases) {
    SCOPED_TRACE(what);
    const std::string path = dir.file("picture.ppm");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    const std::optional<Image> image = read_ppm(path);
    if (rgb.empty()) {
      EXPECT_FALSE(image.has_value());
      continue;
    }
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width * image->height * 3, static_cast<int>(rgb.size()));
    EXPECT_EQ(image->rgb, rgb);
  }
}

}  // namespace
}  // namespace lilypads::desktop_test
