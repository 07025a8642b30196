// The desktop program playing to a real sound server: a PulseAudio server of the test's own with
// a null sink, which asks for sound in large uneven bursts, its monitor recorded. The program
// runs under a virtual X server. Skipped only where PulseAudio is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"

namespace lilypads::desktop_test {
namespace {

const std::string program = LILYPADS_PROGRAM;
const std::string recorder = LILYPADS_RECORD_BINARY;
constexpr int rate_hz = 48'000;
constexpr int desktop_width = 1280;
constexpr int desktop_height = 1024;

EnvironmentChanges program_environment(const VirtualDisplay& display, const SoundServer& server) {
  EnvironmentChanges environment = clean_environment();
  environment.emplace_back("LSAN_OPTIONS",
                           "suppressions=" LILYPADS_LSAN_SUPPRESSIONS ":print_suppressions=0");
  environment.emplace_back("DISPLAY", display.name());
  environment.emplace_back("SDL_AUDIODRIVER", "pulseaudio");
  const EnvironmentChanges& client = server.program_environment();
  environment.insert(environment.end(), client.begin(), client.end());
  return environment;
}

std::vector<std::int16_t> recorded_sound(const TempDir& dir) {
  const std::string wav = dir.file("recorded.wav");
  if (run_shell("'" + recorder + "' --wav '" + wav + "'") != 0) return {};
  int recorded_rate_hz = 0;
  const auto samples = read_wav_samples(wav, &recorded_rate_hz);
  if (!samples || recorded_rate_hz != rate_hz) return {};
  return *samples;
}

std::ptrdiff_t first_sound(const std::vector<std::int16_t>& samples) {
  return std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }) -
         samples.begin();
}

std::ptrdiff_t seconds(double s) {
  return static_cast<std::ptrdiff_t>(s * rate_hz);
}

std::vector<std::int16_t> stretch(const std::vector<std::int16_t>& samples, std::ptrdiff_t from,
                                  std::ptrdiff_t length) {
  from = std::clamp<std::ptrdiff_t>(from, 0, static_cast<std::ptrdiff_t>(samples.size()));
  const std::ptrdiff_t to =
      std::min<std::ptrdiff_t>(from + length, static_cast<std::ptrdiff_t>(samples.size()));
  return {samples.begin() + from, samples.begin() + to};
}

bool loud(const std::vector<std::int16_t>& samples) {
  return std::any_of(samples.begin(), samples.end(),
                     [](std::int16_t s) { return std::abs(s) > 1000; });
}

class DesktopSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SoundServer::installed())
      GTEST_SKIP() << "PulseAudio (pulseaudio, parec, pactl) is not installed";
    server_ = std::make_unique<SoundServer>(dir_.path());
    ASSERT_TRUE(server_->ready()) << "the sound server did not start; see "
                                  << dir_.file("pulseaudio.log");
    ASSERT_TRUE(display_.ready()) << "Xvfb did not start";
    recorded_ = recorded_sound(dir_);
    ASSERT_FALSE(recorded_.empty()) << "the recorder's WAV";
  }
  void TearDown() override {
    if (HasFailure()) dir_.keep();
  }

  // Ends the program with signal_number, which it must die of, silently and having closed its
  // stream, and stops the capture.
  void end_with(int signal_number) {
    process_->send_signal(signal_number);
    const auto finished = process_->wait_for(10.0);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->killed_by(signal_number)) << finished->describe();
    EXPECT_EQ(read_file(dir_.file("stderr")), "");
    // The server notices a closed connection a moment later.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_->playing_streams() != 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server_->playing_streams(), 0) << "the stream outlived the program";
    capture_->stop();
  }

  // Starts recording the sink's monitor, then the program playing to the server.
  void start_capture_and_program() {
    capture_ =
        std::make_unique<SinkCapture>(*server_, dir_.file("captured.raw"), dir_.file("parec.log"));
    ASSERT_TRUE(capture_->started());
    process_ = std::make_unique<Process>(std::vector<std::string>{program},
                                         program_environment(display_, *server_),
                                         dir_.file("stdout"), dir_.file("stderr"));
    ASSERT_TRUE(process_->started());
  }

  // Where in captured the recorder's first sample of sound falls.
  std::ptrdiff_t offset_of_recording(const std::vector<std::int16_t>& captured) const {
    return first_sound(captured) - first_sound(recorded_);
  }

  TempDir dir_;
  VirtualDisplay display_{desktop_width, desktop_height};
  std::unique_ptr<SoundServer> server_;
  std::vector<std::int16_t> recorded_;
  // Declared after the server, so that they end before it.
  std::unique_ptr<SinkCapture> capture_;
  std::unique_ptr<Process> process_;
};

// The whole show: every tone plays, and the sink hears the recorder's samples one for one once
// aligned; the program keeps the show's pace and stays light on CPU and memory.
TEST_F(DesktopSoundServer, PlaysTheWholeShowAndTheSinkHearsTheRecordersSamples) {
  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  const double show_seconds = static_cast<double>(recorded_.size()) / rate_hz;
  const auto finished = process_->wait_for(show_seconds * 1.5 + 20.0);
  ASSERT_TRUE(finished) << "still running long after the show";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  capture_->stop();
  EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
  EXPECT_EQ(read_file(dir_.file("stderr")), "");
  EXPECT_GT(finished->wall_seconds, show_seconds * 0.9);
  EXPECT_LT(finished->wall_seconds, show_seconds * 1.2 + 5.0);
  RecordProperty("cpu_share_percent",
                 std::to_string(100.0 * finished->cpu_seconds / finished->wall_seconds));
  RecordProperty("peak_memory_kib", std::to_string(finished->max_rss_kib));
  std::printf(
      "whole run under PulseAudio: %.2f s, CPU %.2f s (%.2f%% of one core), peak memory "
      "%.1f MiB\n",
      finished->wall_seconds, finished->cpu_seconds,
      100.0 * finished->cpu_seconds / finished->wall_seconds,
      static_cast<double>(finished->max_rss_kib) / 1024.0);

  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  const std::ptrdiff_t recorded_first = first_sound(recorded_);
  const std::ptrdiff_t captured_first = first_sound(captured);
  ASSERT_LT(captured_first, static_cast<std::ptrdiff_t>(captured.size())) << "nothing was heard";
  const std::ptrdiff_t recorded_last =
      std::find_if(recorded_.rbegin(), recorded_.rend(), [](std::int16_t s) { return s != 0; })
          .base() -
      recorded_.begin();
  const std::ptrdiff_t offset = captured_first - recorded_first;
  ASSERT_GE(static_cast<std::ptrdiff_t>(captured.size()), recorded_last + offset)
      << "the sink heard the performance stop short";
  std::ptrdiff_t mismatches = 0;
  std::ptrdiff_t first_mismatch = -1;
  for (std::ptrdiff_t i = recorded_first; i < recorded_last; ++i) {
    if (captured[static_cast<std::size_t>(i + offset)] != recorded_[static_cast<std::size_t>(i)]) {
      if (first_mismatch < 0) first_mismatch = i;
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at recorded sample " << first_mismatch << " ("
                           << static_cast<double>(first_mismatch) / rate_hz << " s)";
}

// Sleeps until process has run for seconds_in.
void sleep_until(const Process& process, double seconds_in) {
  while (process.seconds_since_start() < seconds_in)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Stopped for a second mid-show, as a suspend or a stalled server stops it: the sound before is
// the recorder's; after it the sound goes on where it stopped, the recorder's samples again, late
// by no more than the stopped second and half a second more, and stays so.
TEST_F(DesktopSoundServer, AStopOfASecondLosesOnlyThatSecond) {
  constexpr double stop_at_s = 10.0;
  constexpr double stop_s = 1.0;
  constexpr double end_at_s = 22.0;
  constexpr double window_s = 2.0;

  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  sleep_until(*process_, stop_at_s);
  process_->send_signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::duration<double>(stop_s));
  process_->send_signal(SIGCONT);
  sleep_until(*process_, end_at_s);
  ASSERT_NO_FATAL_FAILURE(end_with(SIGHUP));

  // The sink's monitor may hear the program up to a couple of seconds late, so the stretches
  // compared keep that far from the stop.
  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  ASSERT_LT(first_sound(captured), static_cast<std::ptrdiff_t>(captured.size())) << "silent";
  const std::ptrdiff_t offset = offset_of_recording(captured);
  const std::vector<std::int16_t> before = stretch(captured, offset + seconds(2.0), seconds(5.0));
  EXPECT_EQ(before, stretch(recorded_, seconds(2.0), seconds(5.0)));

  // How late a stretch heard at_s into the sound is against the recording.
  const auto lateness_s = [&](double at_s) -> double {
    const std::ptrdiff_t from = offset + seconds(at_s);
    const std::vector<std::int16_t> heard = stretch(captured, from, seconds(window_s));
    EXPECT_TRUE(loud(heard)) << "a stretch with tones in it, " << at_s << " s in";
    const std::ptrdiff_t found = find_samples(recorded_, heard, seconds(at_s - 2.0));
    if (found < 0) return -1.0;
    return static_cast<double>(from - offset - found) / rate_hz;
  };
  const double late_after_stop = lateness_s(stop_at_s + 3.0);
  const double late_later = lateness_s(stop_at_s + 7.0);
  RecordProperty("late_after_stop_s", std::to_string(late_after_stop));
  std::printf("late after the stop: %.3f s, and later: %.3f s\n", late_after_stop, late_later);
  ASSERT_GE(late_after_stop, 0.0) << "the tones after the stop are the recorder's";
  EXPECT_LE(late_after_stop, stop_s + 0.5) << "only the stopped second is lost";
  EXPECT_NEAR(late_later, late_after_stop, 1e-9) << "and the sound stays in step from there";
}

// The server drops the program's stream mid-show (as a sound server that restarts does): the
// program opens the default device again within a second, and the sound goes on there where it
// stopped, the recorder's samples again.
TEST_F(DesktopSoundServer, AStreamTheServerDropsIsReplacedAndTheSoundGoesOn) {
  constexpr double drop_at_s = 8.0;
  constexpr double end_at_s = 18.0;
  constexpr double window_s = 2.0;
  // The server takes a while to ask a new stream for sound (its null sink up to two seconds).
  constexpr double server_restart_s = 2.5;

  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  sleep_until(*process_, drop_at_s);
  ASSERT_EQ(server_->playing_streams(), 1);
  ASSERT_TRUE(server_->drop_program_connections());
  const double dropped_at_s = process_->seconds_since_start();
  while (server_->playing_streams() == 0 && process_->seconds_since_start() < dropped_at_s + 3.0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double replaced_after_s = process_->seconds_since_start() - dropped_at_s;
  RecordProperty("replaced_after_s", std::to_string(replaced_after_s));
  EXPECT_LT(replaced_after_s, 1.0) << "a new stream within a second";
  sleep_until(*process_, end_at_s);
  ASSERT_NO_FATAL_FAILURE(end_with(SIGTERM));

  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  ASSERT_LT(first_sound(captured), static_cast<std::ptrdiff_t>(captured.size())) << "silent";
  const std::ptrdiff_t offset = offset_of_recording(captured);
  EXPECT_EQ(stretch(captured, offset + seconds(2.0), seconds(4.0)),
            stretch(recorded_, seconds(2.0), seconds(4.0)));
  const double at_s = drop_at_s + server_restart_s + 2.0;
  const std::ptrdiff_t from = offset + seconds(at_s);
  const std::vector<std::int16_t> heard = stretch(captured, from, seconds(window_s));
  ASSERT_TRUE(loud(heard)) << "tones again after the new stream";
  const std::ptrdiff_t found = find_samples(recorded_, heard, seconds(at_s - 4.0));
  ASSERT_GE(found, 0) << "the tones after the new stream are the recorder's";
  const double late_s = static_cast<double>(from - offset - found) / rate_hz;
  std::printf("new stream after %.3f s; the sound then %.3f s late\n", replaced_after_s, late_s);
  EXPECT_GE(late_s, -0.1) << "nothing skipped";
  EXPECT_LE(late_s, server_restart_s) << "the sound went on where it stopped";
}

}  // namespace
}  // namespace lilypads::desktop_test
