// The desktop program playing to a real sound server: a PulseAudio server of the test's own with
// a null sink, which asks for sound in large uneven bursts, its monitor recorded, and for what
// every desktop meets, the same under PipeWire. The program runs under a virtual X server.
// Skipped only where the server is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/record/recorder.h"
#include "platform/host/desktop/clock.h"
#include "platform/screen_log.h"
#include "show/beats.h"
#include "tests/support/program.h"

namespace lilypads::desktop_test {
namespace {

const std::string program = LILYPADS_PROGRAM;
const std::string recorder = LILYPADS_RECORD_BINARY;
constexpr int rate_hz = 48'000;
constexpr int desktop_width = 1280;
constexpr int desktop_height = 1024;
constexpr const char* window_name = "LILYPADS";
// How far the pupils may be seen from their sound (median; twice that for nine in ten of them),
// tight enough that a picture 50 ms off fails, and 15 ms further off than PipeWire's too. What
// the watch and the capture add of their own is taken out (program.h): a change is stamped
// halfway between the reads around it, and a sample is heard the sink's configured latency after
// its monitor has it. Measured so, the pupils were seen -2 to +2 ms from their sound under
// PulseAudio (median; nine in ten within 2 to 9 ms), and +12 to +13 ms under PipeWire (within
// 14 ms), from a cold and a warm start, after a freeze and after a new server. PipeWire tells no
// latency, and its null sink mixes the sound 11.5 ms sooner after the program hands it over than
// the program's estimate, which a sound card's own latency there would add to. On a busy machine
// (8 processes spinning beside) a request of the device's that came late moved the picture late
// by as much for the rest of the show: the whole show's median was up to +19 ms under PipeWire
// and +6 ms under PulseAudio.
constexpr double in_step_bound_s = 0.025;
// The program's hold of a device that takes nothing, and a read of the pupils' timing, well inside
// a tenth of a second: with them, how far a frozen or restarted server may leave the picture
// behind.
constexpr double hold_s = static_cast<double>(desktop::device_hold_ns) / 1e9;
constexpr double lag_noise_s = 0.1;
// How far apart in time two streams of the same program may hear the same moment of the show:
// their latencies differ (a null sink's by up to a few tens of milliseconds), and a capture's
// start is known only to within the time parec takes to connect.
constexpr double in_step_s = 0.25;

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

// The pupils' pixels, both eyes at every position: where the window is watched.
std::vector<std::pair<int, int>> pupil_points() {
  std::vector<std::pair<int, int>> points;
  for (const PupilPosition position :
       {PupilPosition::centre, PupilPosition::lower_left, PupilPosition::lower_right,
        PupilPosition::upper_left, PupilPosition::upper_right}) {
    for (const int eye : {0, 1}) {
      const ScreenPoint point = pupil_pixel(position, eye);
      points.emplace_back(point.x, point.y);
    }
  }
  return points;
}

// Each time the recording's pupils change: the show clock, and which of pupil_points are black.
struct PupilChange {
  std::int64_t clock = 0;
  std::uint32_t dark = 0;
};
std::vector<PupilChange> pupil_changes(const virtual_host::Run& recording) {
  const std::vector<std::pair<int, int>> points = pupil_points();
  std::vector<PupilChange> changes;
  ScreenPlayer player;
  for (const ScreenChange& change : recording.screens.changes) {
    play_screen_to(player, recording.screens, change.clock);
    std::uint32_t dark = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto [x, y] = points[i];
      if (player.shown[static_cast<std::size_t>(y * screen_width + x)] == black) dark |= 1U << i;
    }
    if (changes.empty() || changes.back().dark != dark) changes.push_back({change.clock, dark});
  }
  return changes;
}

// The pupils the window showed against their sound. offsets: how long after its sound each pupil
// change seen from from_s on was seen, against the recording's change to the same pupils whose
// sound came nearest, if within a quarter of a second. unmatched: changes seen from from_s on
// with no such change heard near them; unseen: the recording's changes heard from from_s until
// shortly before until_s (when the window was last watched, or the end of the stretch the test
// looks at) with no change to those pupils seen near them, so that a picture that stands still
// while the sound goes on fails. heard_at_s gives when the sound of a show clock was heard, if
// it was.
struct PupilTiming {
  std::vector<double> offsets;
  std::size_t unmatched = 0;
  std::size_t unseen = 0;
};
template <typename HeardAt>
PupilTiming picture_after_sound_s(const std::vector<PupilChange>& expected,
                                  const std::vector<PixelWatch::Change>& seen, double from_s,
                                  double until_s, HeardAt heard_at_s) {
  constexpr double nearest_within_s = 0.25;
  PupilTiming timing;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].at_s < from_s) continue;
    double best = nearest_within_s;
    bool found = false;
    for (const PupilChange& change : expected) {
      if (change.dark != seen[i].dark) continue;
      const std::optional<double> heard_s = heard_at_s(change.clock);
      if (!heard_s) continue;
      const double offset = seen[i].at_s - *heard_s;
      if (std::abs(offset) < std::abs(best)) {
        best = offset;
        found = true;
      }
    }
    if (found) {
      timing.offsets.push_back(best);
    } else {
      ++timing.unmatched;
    }
  }
  for (const PupilChange& change : expected) {
    const std::optional<double> heard_s = heard_at_s(change.clock);
    if (!heard_s || *heard_s < from_s + nearest_within_s || *heard_s > until_s - nearest_within_s)
      continue;
    const bool shown = std::any_of(seen.begin() + 1, seen.end(), [&](const PixelWatch::Change& c) {
      return c.dark == change.dark && std::abs(c.at_s - *heard_s) < nearest_within_s;
    });
    if (!shown) ++timing.unseen;
  }
  return timing;
}

// Every pupil change seen came with its sound, none heard went unseen, and the picture kept
// within bound_s of the sound (median), and within twice that for nine in ten.
void expect_in_step(const PupilTiming& timing, double bound_s) {
  EXPECT_EQ(timing.unmatched, 0U) << "pupil changes seen with no such change heard near them";
  EXPECT_EQ(timing.unseen, 0U) << "pupil changes heard and not seen";
  std::vector<double> sizes;
  for (const double offset : timing.offsets)
    sizes.push_back(std::abs(offset));
  std::sort(sizes.begin(), sizes.end());
  std::vector<double> sorted = timing.offsets;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_FALSE(sorted.empty());
  EXPECT_LT(std::abs(sorted[sorted.size() / 2]), bound_s) << "the pupils move with what is heard";
  EXPECT_LT(sizes[std::min(sizes.size() - 1, sizes.size() * 9 / 10)], 2 * bound_s)
      << "and nearly all of them";
}

struct Spread {
  double median_s = 0.0;
  double within_90_percent_s = 0.0;  // 90% of the offsets are within this of zero
};
Spread spread_of(std::vector<double> offsets) {
  if (offsets.empty()) return {};
  std::sort(offsets.begin(), offsets.end());
  Spread spread;
  spread.median_s = offsets[offsets.size() / 2];
  std::vector<double> sizes;
  for (const double offset : offsets)
    sizes.push_back(std::abs(offset));
  std::sort(sizes.begin(), sizes.end());
  spread.within_90_percent_s = sizes[std::min(sizes.size() - 1, sizes.size() * 9 / 10)];
  return spread;
}

// The pupils against their sound, heard in capture of process, in which the recorder's sample
// recorded_index is at captured_index: how late each pupil change was seen after its sound,
// from from_s until until_s.
PupilTiming pupils_after_sound_s(const std::vector<PupilChange>& expected,
                                 const std::vector<PixelWatch::Change>& seen, double from_s,
                                 double until_s, const SinkCapture& capture, const Process& process,
                                 std::ptrdiff_t captured_index, std::ptrdiff_t recorded_index,
                                 double sink_latency_s) {
  return picture_after_sound_s(
      expected, seen, from_s, until_s, [&](std::int64_t clock) -> std::optional<double> {
        const std::int64_t sample = sample_at_or_after_clock(clock, rate_hz);
        const std::optional<double> mixed_s =
            capture.played_at(sample - recorded_index + captured_index, process);
        if (!mixed_s) return std::nullopt;
        return *mixed_s + sink_latency_s;
      });
}

void print_spread(SoundServerKind server, const char* what, const std::vector<double>& offsets) {
  const Spread spread = spread_of(offsets);
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const auto at_share = [&](std::size_t percent) {
    return sorted.empty() ? 0.0
                          : sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
  };
  // The median of each half apart: a clock that slips shows as halves apart.
  const auto half_median = [&](bool later) {
    const std::size_t half = offsets.size() / 2;
    std::vector<double> part(offsets.begin() + (later ? half : 0),
                             later ? offsets.end() : offsets.begin() + half);
    return spread_of(part).median_s;
  };
  std::printf(
      "%s, %s: %zu pupil changes, seen %.1f ms after their sound (median); 90%% within %.1f ms; "
      "5%%..95%% %.1f..%.1f ms; first half %.1f ms, second half %.1f ms\n",
      name_of(server), what, offsets.size(), spread.median_s * 1000.0,
      spread.within_90_percent_s * 1000.0, at_share(5) * 1000.0, at_share(95) * 1000.0,
      half_median(false) * 1000.0, half_median(true) * 1000.0);
}

// How far behind the show's own clock the window showed the pupils from from_s to to_s (seconds
// since the program started), if it can tell: when each pupil change seen then came less the
// show clock of a recording's change to the same pupils, taken over every such pair that puts
// the lag between least_s and most_s; the lag most of the changes seen agree on (within a few
// frames) is the picture's, and the median of those is given. A show that stood still for a
// while lags that much more.
std::optional<double> picture_lag_s(const std::vector<PupilChange>& expected,
                                    const std::vector<PixelWatch::Change>& seen, double from_s,
                                    double to_s, double least_s, double most_s) {
  constexpr double agree_within_s = 0.04;
  std::vector<double> lags;
  std::size_t changes_seen = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].at_s < from_s || seen[i].at_s > to_s) continue;
    ++changes_seen;
    for (const PupilChange& change : expected) {
      const double lag = seen[i].at_s - static_cast<double>(change.clock) / timer_clock_hz;
      if (change.dark == seen[i].dark && lag >= least_s && lag <= most_s) lags.push_back(lag);
    }
  }
  std::sort(lags.begin(), lags.end());
  std::size_t best_from = 0;
  std::size_t best_count = 0;
  for (std::size_t first = 0, last = 0; first < lags.size(); ++first) {
    while (last < lags.size() && lags[last] <= lags[first] + agree_within_s)
      ++last;
    if (last - first > best_count) {
      best_count = last - first;
      best_from = first;
    }
  }
  // Most of the changes seen agree, or the lag is not known.
  if (changes_seen < 3 || best_count * 2 <= changes_seen) return std::nullopt;
  return lags[best_from + best_count / 2];
}

// Sleeps until process has run for seconds_in.
void sleep_until(const Process& process, double seconds_in) {
  while (process.seconds_since_start() < seconds_in)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class DesktopSoundServer : public ::testing::Test {
 protected:
  virtual SoundServerKind server_kind() const { return SoundServerKind::pulseaudio; }

  void SetUp() override {
    if (!SoundServer::installed(server_kind()))
      GTEST_SKIP() << name_of(server_kind()) << " (with parec and pactl) is not installed";
    server_ = std::make_unique<SoundServer>(dir_.path(), server_kind());
    ASSERT_TRUE(server_->ready()) << "the sound server did not start; see " << server_->log_path();
    ASSERT_TRUE(display_.ready()) << "Xvfb did not start";
    recorded_ = recorded_sound(recorder, dir_, rate_hz);
    ASSERT_FALSE(recorded_.empty()) << "the recorder's WAV";
    expected_pupils_ = pupil_changes(record_show());
    ASSERT_GT(expected_pupils_.size(), 100U) << "the pupils glance through the song";
  }
  void TearDown() override {
    if (HasFailure()) dir_.keep();
  }

  // The sink's monitor records a sample as soon as the sink mixes it, which is the sink's latency
  // before a sink of a sound card would play it (the latency the program's picture keeps to):
  // the latency the server says the sink is configured for, while the program plays (0 if it
  // says nothing).
  void note_sink_latency() {
    sink_latency_s_ = server_->sink_latency_s().value_or(0.0);
    std::printf("%s: the sink plays %.1f ms after it mixes\n", name_of(server_kind()),
                sink_latency_s_ * 1000.0);
  }

  // Ends the program with signal_number, which it must die of, having said nothing but err and
  // having closed its stream, and stops the capture.
  void end_with(int signal_number, const std::string& err = "") {
    note_sink_latency();
    process_->send_signal(signal_number);
    const auto finished = process_->wait_for(10.0);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->killed_by(signal_number)) << finished->describe();
    EXPECT_EQ(read_file(dir_.file("stderr")), err);
    // The server notices a closed connection a moment later.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_->playing_streams() != 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server_->playing_streams(), 0) << "the stream outlived the program";
    stop_capture_once_played_out();
  }

  // Stops the capture once the program has gone and the sink has played out what it mixed of
  // it: the sink's latency after, and a while more for parec, which gets the monitor's samples a
  // fragment (20 ms) late and, on a busy machine, a few hundred milliseconds late.
  void stop_capture_once_played_out() {
    std::this_thread::sleep_for(std::chrono::duration<double>(sink_latency_s_ + 0.5));
    capture_->stop();
  }

  // The first sample in captured that played at or after at_s (seconds since the program
  // started), or the end.
  std::ptrdiff_t captured_at(const std::vector<std::int16_t>& captured, double at_s) const {
    return capture_->first_played_at_or_after(at_s, static_cast<std::int64_t>(captured.size()),
                                              *process_);
  }

  // Where in captured the program's sound ends, the program having been ended at ended_at_s
  // (seconds since it started): at the last sound heard, or, if that came earlier, at the last
  // sample the sink mixed while the program still played. The capture times a sample no earlier
  // than a fragment (25 ms) before the sink mixed it, so every sample it times before
  // ended_at_s less a fifth of a second was mixed from the program's stream; the server drops
  // what it still held of the stream as the program goes, and the sink mixes silence from then
  // on. A product that fell silent early fails against the recording there; a capture that
  // ended before the program's sound did fails here.
  std::ptrdiff_t end_of_program_sound(const std::vector<std::int16_t>& captured,
                                      double ended_at_s) const {
    const std::ptrdiff_t mixed_while_playing = captured_at(captured, ended_at_s - 0.2);
    EXPECT_LT(mixed_while_playing, static_cast<std::ptrdiff_t>(captured.size()))
        << "the capture ended before the program's sound did";
    const std::ptrdiff_t last_heard =
        std::find_if(captured.rbegin(), captured.rend(), [](std::int16_t s) { return s != 0; })
            .base() -
        captured.begin();
    return std::max(mixed_while_playing, last_heard);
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

  // The pupils the window showed (seen, watched until watched_until_s) against the sound the sink
  // heard, over the run: each must come with its sound.
  void expect_pupils_with_their_sound(const char* what, const std::vector<PixelWatch::Change>& seen,
                                      double watched_until_s) {
    const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
    ASSERT_LT(first_sound(captured), static_cast<std::ptrdiff_t>(captured.size())) << "silent";
    const std::optional<std::ptrdiff_t> offset = offset_of_recording(captured);
    ASSERT_TRUE(offset) << "what the sink heard is not the recorder's";
    // From a moment after the sound set in (a sink just created asks for nothing at first).
    const std::optional<double> set_in_s =
        capture_->played_at(first_sound(captured) + seconds(0.05), *process_);
    ASSERT_TRUE(set_in_s);
    const PupilTiming timing =
        pupils_after_sound_s(expected_pupils_, seen, *set_in_s + 0.3, watched_until_s, *capture_,
                             *process_, *offset, 0, sink_latency_s_);
    const std::vector<double>& offsets = timing.offsets;
    print_spread(server_kind(), what, offsets);
    ASSERT_GE(offsets.size(), 20U) << "the pupils moved with the sound";
    const Spread spread = spread_of(offsets);
    RecordProperty("pupils_after_sound_ms", std::to_string(spread.median_s * 1000.0));
    RecordProperty("pupils_within_90_percent_ms",
                   std::to_string(spread.within_90_percent_s * 1000.0));
    expect_in_step(timing, in_step_bound_s);
  }

  // Where in captured the recording's sample 0 falls (-1 before the capture's start): found from
  // half a second of what was heard just after the sound set in, past the fade-in of a sound
  // that joined the show after its start (a sink that asks for nothing at first). nullopt if that
  // is not the recording's.
  std::optional<std::ptrdiff_t> offset_of_recording(
      const std::vector<std::int16_t>& captured) const {
    const std::ptrdiff_t from = first_sound(captured) + seconds(0.05);
    const std::ptrdiff_t found = find_samples(recorded_, stretch(captured, from, seconds(0.5)), 0);
    if (found < 0) return std::nullopt;
    return from - found;
  }

  TempDir dir_;
  VirtualDisplay display_{desktop_width, desktop_height};
  std::unique_ptr<SoundServer> server_;
  std::vector<std::int16_t> recorded_;
  std::vector<PupilChange> expected_pupils_;
  double sink_latency_s_ = 0.0;
  // Declared after the server, so that they end before it.
  std::unique_ptr<SinkCapture> capture_;
  std::unique_ptr<Process> process_;
};

// The tests every server must pass, run under PulseAudio and under PipeWire.
class DesktopSoundServerOf : public DesktopSoundServer,
                             public ::testing::WithParamInterface<SoundServerKind> {
 protected:
  SoundServerKind server_kind() const override { return GetParam(); }
};

std::string server_name(const ::testing::TestParamInfo<SoundServerKind>& info) {
  return name_of(info.param);
}

// The whole show: every tone plays, and the sink hears the recorder's samples one for one once
// aligned; the program keeps the show's pace and stays light on CPU and memory; the pupils move
// with their sound to the end.
TEST_P(DesktopSoundServerOf, PlaysTheWholeShowAndTheSinkHearsTheRecordersSamples) {
  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  PixelWatch watch(display_.name(), window_name, pupil_points(), *process_);
  const double show_seconds = static_cast<double>(recorded_.size()) / rate_hz;
  sleep_until(*process_, 20.0);
  note_sink_latency();
  const auto finished = process_->wait_for(show_seconds * 1.5 + 20.0);
  ASSERT_TRUE(finished) << "still running long after the show";
  const std::vector<PixelWatch::Change> seen = watch.stop();
  stop_capture_once_played_out();
  EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
  EXPECT_EQ(read_file(dir_.file("stderr")), "");
  EXPECT_GT(finished->wall_seconds, show_seconds * 0.9);
  EXPECT_LT(finished->wall_seconds, show_seconds * 1.2 + 5.0);
  RecordProperty("cpu_share_percent",
                 std::to_string(100.0 * finished->cpu_seconds / finished->wall_seconds));
  RecordProperty("peak_memory_kib", std::to_string(finished->max_rss_kib));
  std::printf("whole run under %s: %.2f s, CPU %.2f s (%.2f%% of one core), peak memory %.1f MiB\n",
              name_of(server_kind()), finished->wall_seconds, finished->cpu_seconds,
              100.0 * finished->cpu_seconds / finished->wall_seconds,
              static_cast<double>(finished->max_rss_kib) / 1024.0);

  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  const std::ptrdiff_t captured_first = first_sound(captured);
  ASSERT_LT(captured_first, static_cast<std::ptrdiff_t>(captured.size())) << "nothing was heard";
  const std::ptrdiff_t recorded_last =
      std::find_if(recorded_.rbegin(), recorded_.rend(), [](std::int16_t s) { return s != 0; })
          .base() -
      recorded_.begin();
  const std::optional<std::ptrdiff_t> found_offset = offset_of_recording(captured);
  ASSERT_TRUE(found_offset) << "what the sink heard is not the recorder's";
  const std::ptrdiff_t offset = *found_offset;
  // A sink that asks for nothing at first (a null sink just created takes two seconds) has the
  // show go on without it after a short hold: the sound sets in where the show has got to,
  // faded in, and is compared from there on.
  const std::ptrdiff_t fade_in = seconds(0.005);
  const std::ptrdiff_t recorded_first =
      std::max(first_sound(recorded_), captured_first - offset + fade_in);
  std::printf("%s: the sound set in %.3f s into the show\n", name_of(server_kind()),
              static_cast<double>(captured_first - offset) / rate_hz);
  EXPECT_LT(captured_first - offset, seconds(2.5)) << "the sink's own start, and no more";
  ASSERT_GE(static_cast<std::ptrdiff_t>(captured.size()), recorded_last + offset)
      << "the sink heard the performance stop short";
  // A sample heard wrong fails, with one exception: a stretch the server mixed without the
  // program's samples because the stream had run dry there (an underrun, which the server logs),
  // after which the sink hears the recording again in step. Each such dropout (no longer than a
  // period of 1024 samples) must be one of the server's own underruns, logged within
  // owned_within_s of when the capture heard it; one the server does not own fails.
  constexpr std::ptrdiff_t longest_dropout = 1024;
  constexpr std::ptrdiff_t in_step_again = 64;
  // The server's log clock is counted from its first line, and the capture's timing is good to
  // a fragment: the underrun as the stream runs dry at the show's end was logged within 32 ms of
  // when the capture heard the show end, on a quiet machine and on a busy one of two cores alike.
  constexpr double owned_within_s = 0.25;
  const auto heard = [&](std::ptrdiff_t at) {
    return captured[static_cast<std::size_t>(at + offset)];
  };
  const auto heard_right = [&](std::ptrdiff_t at) {
    return heard(at) == recorded_[static_cast<std::size_t>(at)];
  };
  std::vector<double> underruns_s = server_->underruns_s(*process_);
  const std::optional<double> last_sound_s = capture_->played_at(recorded_last + offset, *process_);
  ASSERT_TRUE(last_sound_s);
  // The stream runs dry once more as the program stops feeding it after the show: how far that
  // underrun is logged from when the capture heard the show's end tells how well the two clocks
  // agree.
  const std::optional<double> show_end_s =
      capture_->played_at(static_cast<std::ptrdiff_t>(recorded_.size()) + offset, *process_);
  const auto after_sound = std::find_if(underruns_s.begin(), underruns_s.end(), [&](double at_s) {
    return at_s >= *last_sound_s + owned_within_s;
  });
  std::printf(
      "%s: the server logged %td underruns of the program's stream before its last sound; "
      "the next %.3f s after the show's end was heard\n",
      name_of(server_kind()), after_sound - underruns_s.begin(),
      after_sound == underruns_s.end() || !show_end_s ? -1.0 : *after_sound - *show_end_s);
  std::ptrdiff_t mismatches = 0;
  std::ptrdiff_t first_mismatch = -1;
  int dropouts_not_owned = 0;
  for (std::ptrdiff_t i = recorded_first; i < recorded_last; ++i) {
    if (heard_right(i)) continue;
    // Where the sink hears the recording again for a while.
    std::ptrdiff_t end = i + 1;
    std::ptrdiff_t right = 0;
    while (end < recorded_last && right < in_step_again) {
      right = heard_right(end) ? right + 1 : 0;
      ++end;
    }
    const bool in_step = right == in_step_again;
    const std::ptrdiff_t wrong_until = in_step ? end - in_step_again : recorded_last;
    if (in_step && wrong_until - i <= longest_dropout) {
      const std::optional<double> heard_s = capture_->played_at(i + offset, *process_);
      const auto owner = std::find_if(underruns_s.begin(), underruns_s.end(), [&](double at_s) {
        return heard_s && std::abs(at_s - *heard_s) < owned_within_s;
      });
      std::printf(
          "%s: a dropout of %td samples at %.3f s, heard %.3f s after the server's "
          "underrun there\n",
          name_of(server_kind()), wrong_until - i, static_cast<double>(i) / rate_hz,
          owner == underruns_s.end() || !heard_s ? -1.0 : *heard_s - *owner);
      if (owner == underruns_s.end()) {
        ++dropouts_not_owned;
      } else {
        underruns_s.erase(owner);  // each underrun owns one dropout
      }
    } else {
      if (first_mismatch < 0) first_mismatch = i;
      mismatches += wrong_until - i;
    }
    i = wrong_until;
  }
  EXPECT_EQ(mismatches, 0) << "first at recorded sample " << first_mismatch << " ("
                           << static_cast<double>(first_mismatch) / rate_hz << " s)";
  EXPECT_EQ(dropouts_not_owned, 0) << "dropouts the server logged no underrun for";
  // And the pupils with their sound over the whole show, from a sink just created.
  ASSERT_NO_FATAL_FAILURE(
      expect_pupils_with_their_sound("the whole show", seen, watch.watched_until_s()));
}

// The program stopped for a second mid-show, as a suspend stops it: the sound before is the
// recorder's; after it the sound goes on where it stopped, the recorder's samples again, late by
// no more than the stopped second and half a second more, and stays so. (A server stopped is
// another matter: the show goes on without it after a short hold, below.)
TEST_F(DesktopSoundServer, AStopOfTheProgramForASecondLosesOnlyThatSecond) {
  constexpr double stop_at_s = 10.0;
  constexpr double stop_s = 1.0;
  constexpr double end_at_s = 22.0;
  constexpr double window_s = 2.0;

  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  PixelWatch watch(display_.name(), window_name, pupil_points(), *process_);
  sleep_until(*process_, stop_at_s);
  const auto send = [&](int signal_number) { process_->send_signal(signal_number); };
  send(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::duration<double>(stop_s));
  send(SIGCONT);
  sleep_until(*process_, end_at_s);
  const std::vector<PixelWatch::Change> seen = watch.stop();
  const double ended_at_s = process_->seconds_since_start();
  ASSERT_NO_FATAL_FAILURE(end_with(SIGHUP));

  // The sink's monitor may hear the program up to a couple of seconds late, so the stretches
  // compared keep that far from the stop.
  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  ASSERT_LT(first_sound(captured), static_cast<std::ptrdiff_t>(captured.size())) << "silent";
  const std::optional<std::ptrdiff_t> found_offset = offset_of_recording(captured);
  ASSERT_TRUE(found_offset) << "what the sink heard is not the recorder's";
  const std::ptrdiff_t offset = *found_offset;
  const std::vector<std::int16_t> before = stretch(captured, offset + seconds(3.0), seconds(5.0));
  EXPECT_EQ(before, stretch(recorded_, seconds(3.0), seconds(5.0)));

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
  // Every sample from there through the end of the program's sound, one for one.
  const std::ptrdiff_t after_from = offset + seconds(stop_at_s + 3.0);
  const std::ptrdiff_t after_to = end_of_program_sound(captured, ended_at_s);
  ASSERT_GT(after_to - after_from, seconds(window_s));
  const std::ptrdiff_t after_found = find_samples(
      recorded_, stretch(captured, after_from, seconds(window_s)), seconds(stop_at_s + 1.0));
  ASSERT_GE(after_found, 0);
  EXPECT_EQ(stretch(captured, after_from, after_to - after_from),
            stretch(recorded_, after_found, after_to - after_from))
      << "one for one, to the end";

  // And the pupils with that sound, from a while after the stop.
  const PupilTiming offsets = pupils_after_sound_s(
      expected_pupils_, seen, stop_at_s + 3.0, watch.watched_until_s(), *capture_, *process_,
      offset + seconds(late_after_stop), 0, sink_latency_s_);
  print_spread(server_kind(), "after a stop", offsets.offsets);
  ASSERT_GE(offsets.offsets.size(), 5U) << "the pupils moved with the sound";
  expect_in_step(offsets, in_step_bound_s);
}

// The server drops the program's stream mid-show: the program opens the default device again
// within a second, and the sound joins the show in step, where its picture has got to, the
// recorder's samples again.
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
  const double ended_at_s = process_->seconds_since_start();
  ASSERT_NO_FATAL_FAILURE(end_with(SIGTERM));

  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  ASSERT_LT(first_sound(captured), static_cast<std::ptrdiff_t>(captured.size())) << "silent";
  const std::optional<std::ptrdiff_t> found_offset = offset_of_recording(captured);
  ASSERT_TRUE(found_offset) << "what the sink heard is not the recorder's";
  const std::ptrdiff_t offset = *found_offset;
  EXPECT_EQ(stretch(captured, offset + seconds(3.0), seconds(4.0)),
            stretch(recorded_, seconds(3.0), seconds(4.0)));
  const double at_s = drop_at_s + server_restart_s + 2.0;
  const std::ptrdiff_t from = offset + seconds(at_s);
  const std::vector<std::int16_t> heard = stretch(captured, from, seconds(window_s));
  ASSERT_TRUE(loud(heard)) << "tones again after the new stream";
  const std::ptrdiff_t found = find_samples(recorded_, heard, seconds(at_s - 4.0));
  ASSERT_GE(found, 0) << "the tones after the new stream are the recorder's";
  const double late_s = static_cast<double>(from - offset - found) / rate_hz;
  std::printf("new stream after %.3f s; the sound then %.3f s late\n", replaced_after_s, late_s);
  EXPECT_NEAR(late_s, 0.0, in_step_s) << "in step with the show, as before the drop";
  // And every sample from there through the end of the program's sound, one for one.
  const std::ptrdiff_t to = end_of_program_sound(captured, ended_at_s);
  ASSERT_GT(to - from, seconds(window_s));
  EXPECT_EQ(stretch(captured, from, to - from), stretch(recorded_, found, to - from))
      << "one for one, to the end";
}

// The server's only sink goes mid-show (its card unplugged) and there is no other to fall back
// on, then a sink comes again: the show plays on without its sound, as silently as before, and
// the sound joins it in step on the new sink, the recorder's samples again.
TEST_P(DesktopSoundServerOf, TheOnlySinkGoneAndAnotherComeTheSoundJoinsInStep) {
  constexpr double remove_at_s = 6.0;
  constexpr double add_at_s = 9.0;
  constexpr double end_at_s = 25.0;
  constexpr double window_s = 2.0;

  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  PixelWatch watch(display_.name(), window_name, pupil_points(), *process_);
  sleep_until(*process_, remove_at_s);
  ASSERT_TRUE(server_->remove_sink());
  sleep_until(*process_, add_at_s);
  ASSERT_TRUE(process_->running()) << process_->wait_for(0.0)->describe();
  // The first capture ended with its sink's monitor; the new sink's takes its file's name.
  capture_->stop();
  const std::unique_ptr<SinkCapture> before = std::move(capture_);
  std::filesystem::rename(dir_.file("captured.raw"), dir_.file("captured-before.raw"));
  ASSERT_TRUE(server_->add_sink());
  capture_ =
      std::make_unique<SinkCapture>(*server_, dir_.file("captured.raw"), dir_.file("parec.log"));
  ASSERT_TRUE(capture_->started());
  sleep_until(*process_, end_at_s);
  const std::vector<PixelWatch::Change> seen = watch.stop();
  const double ended_at_s = process_->seconds_since_start();
  ASSERT_NO_FATAL_FAILURE(end_with(SIGTERM));

  // When the recording's sample 0 was heard, as each sink placed it: the show went on at its
  // pace meanwhile, held at most the hold as the sink went.
  const std::vector<std::int16_t> first = read_raw_samples(dir_.file("captured-before.raw"));
  const std::optional<std::ptrdiff_t> first_offset = offset_of_recording(first);
  ASSERT_TRUE(first_offset) << "what the first sink heard is not the recorder's";
  const std::optional<double> first_heard_s =
      before->played_at(*first_offset + seconds(3.0), *process_);
  ASSERT_TRUE(first_heard_s);
  const std::vector<std::int16_t> again = read_raw_samples(dir_.file("captured.raw"));
  ASSERT_LT(first_sound(again), static_cast<std::ptrdiff_t>(again.size()))
      << "no sound on the new sink";
  // Past the fade-in with which the sound joins.
  const std::ptrdiff_t from = first_sound(again) + seconds(1.0);
  const std::vector<std::int16_t> heard = stretch(again, from, seconds(window_s));
  ASSERT_TRUE(loud(heard)) << "tones on the new sink";
  const std::ptrdiff_t found = find_samples(recorded_, heard, seconds(add_at_s - 4.0));
  ASSERT_GE(found, 0) << "the tones on the new sink are the recorder's";
  const std::optional<double> heard_s = capture_->played_at(from, *process_);
  ASSERT_TRUE(heard_s);
  const double late_s = (*heard_s - static_cast<double>(found) / rate_hz) - (*first_heard_s - 3.0);
  RecordProperty("late_on_the_new_sink_s", std::to_string(late_s));
  std::printf("the sound on the new sink %.3f s later than on the first\n", late_s);
  EXPECT_GT(late_s, -lag_noise_s) << "the sound ahead of the show";
  EXPECT_LT(late_s, hold_s + lag_noise_s) << "the sound behind the show";
  const std::ptrdiff_t to = end_of_program_sound(again, ended_at_s);
  ASSERT_GT(to - from, seconds(window_s));
  EXPECT_EQ(stretch(again, from, to - from), stretch(recorded_, found, to - from))
      << "one for one, to the end";
  // And the picture with it.
  expect_pupils_with_their_sound("on a new sink", seen, watch.watched_until_s());
}

// A sound server frozen for good mid-show (stopped, as a hung server is): after a short hold the
// picture goes on without the sound, and closing the window or a signal still ends the program
// at once, with its usual status, whatever SDL's own thread of the device waits for.
enum class Ending { sigterm, window_closed };
class DesktopSoundServerFrozen
    : public DesktopSoundServer,
      public ::testing::WithParamInterface<std::tuple<SoundServerKind, Ending>> {
 protected:
  SoundServerKind server_kind() const override { return std::get<0>(GetParam()); }
  Ending ending() const { return std::get<1>(GetParam()); }
};

std::string frozen_name(const ::testing::TestParamInfo<std::tuple<SoundServerKind, Ending>>& info) {
  return std::string(name_of(std::get<0>(info.param))) +
         (std::get<1>(info.param) == Ending::sigterm ? "_Sigterm" : "_WindowClosed");
}

TEST_P(DesktopSoundServerFrozen, TheShowGoesOnAndEndsAtOnce) {
  constexpr double freeze_at_s = 10.0;
  constexpr double frozen_for_s = 5.0;
  constexpr double ends_within_s = 0.5;

  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  PixelWatch watch(display_.name(), window_name, pupil_points(), *process_);
  sleep_until(*process_, freeze_at_s);
  server_->send_signal(SIGSTOP);
  const double frozen_at_s = process_->seconds_since_start();
  sleep_until(*process_, frozen_at_s + frozen_for_s);
  const std::vector<PixelWatch::Change> seen = watch.stop();

  const double end_asked_s = process_->seconds_since_start();
  if (ending() == Ending::sigterm) {
    process_->send_signal(SIGTERM);
  } else {
    EXPECT_TRUE(close_window(display_.name(), window_name));
  }
  const auto finished = process_->wait_for(10.0);
  const double ended_after_s = process_->seconds_since_start() - end_asked_s;
  server_->send_signal(SIGCONT);
  capture_->stop();
  ASSERT_TRUE(finished) << "the program did not end";
  RecordProperty("ended_after_s", std::to_string(ended_after_s));
  std::printf("%s, frozen: ended %.3f s after it was asked to\n", name_of(server_kind()),
              ended_after_s);
  EXPECT_LT(ended_after_s, ends_within_s);
  if (ending() == Ending::sigterm) {
    EXPECT_TRUE(finished->killed_by(SIGTERM)) << finished->describe();
  } else {
    EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
  }
  EXPECT_EQ(read_file(dir_.file("stderr")), "");

  const std::optional<double> before_s =
      picture_lag_s(expected_pupils_, seen, 3.0, frozen_at_s, 0.0, 3.0);
  ASSERT_TRUE(before_s) << "the pupils moved before the freeze";
  const std::optional<double> after_s =
      picture_lag_s(expected_pupils_, seen, frozen_at_s + 1.0, frozen_at_s + frozen_for_s,
                    *before_s - 0.1, *before_s + frozen_for_s + 1.0);
  ASSERT_TRUE(after_s) << "the pupils stood still while the server was frozen";
  std::printf("%s, frozen: the picture fell %.3f s behind\n", name_of(server_kind()),
              *after_s - *before_s);
  EXPECT_LT(*after_s - *before_s, hold_s + lag_noise_s) << "held no longer than a moment";
}

// A sound server frozen for three seconds mid-show: the picture goes on after a short hold; once
// the server runs again, its sink hears the recorder's samples one for one, from the tone
// sounding then, and the pupils with them.
TEST_P(DesktopSoundServerOf, AFreezeOfThreeSecondsHoldsTheShowAMomentAndTheSoundJoinsInStep) {
  constexpr double freeze_at_s = 12.0;
  constexpr double frozen_for_s = 3.0;
  constexpr double end_at_s = 28.0;
  // The sound joins within a moment of the server's return: what its sink heard from then on is
  // compared.
  constexpr double joined_within_s = 1.0;

  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  PixelWatch watch(display_.name(), window_name, pupil_points(), *process_);
  sleep_until(*process_, freeze_at_s);
  server_->send_signal(SIGSTOP);
  const double frozen_at_s = process_->seconds_since_start();
  sleep_until(*process_, frozen_at_s + frozen_for_s);
  server_->send_signal(SIGCONT);
  const double resumed_at_s = process_->seconds_since_start();
  sleep_until(*process_, end_at_s);
  const std::vector<PixelWatch::Change> seen = watch.stop();
  const double ended_at_s = process_->seconds_since_start();
  ASSERT_NO_FATAL_FAILURE(end_with(SIGTERM));

  const std::optional<double> before_s =
      picture_lag_s(expected_pupils_, seen, 3.0, frozen_at_s, 0.0, 3.0);
  ASSERT_TRUE(before_s) << "the pupils moved before the freeze";
  const std::optional<double> after_s =
      picture_lag_s(expected_pupils_, seen, resumed_at_s + 1.0, ended_at_s, *before_s - 0.1,
                    *before_s + frozen_for_s + 1.0);
  ASSERT_TRUE(after_s) << "the pupils moved after the freeze";
  std::printf("%s, a freeze of 3 s: the picture fell %.3f s behind\n", name_of(server_kind()),
              *after_s - *before_s);
  EXPECT_LT(*after_s - *before_s, hold_s + lag_noise_s) << "held no longer than a moment";

  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  const std::ptrdiff_t first = first_sound(captured);
  ASSERT_LT(first, static_cast<std::ptrdiff_t>(captured.size())) << "silent";
  // What the sink heard between from and to (captured samples) is one stretch of the recording:
  // where it starts there.
  const auto heard_one_for_one = [&](std::ptrdiff_t from, std::ptrdiff_t to,
                                     const char* what) -> std::ptrdiff_t {
    SCOPED_TRACE(what);
    EXPECT_GT(to - from, seconds(4.0)) << "the capture stopped short";
    const std::vector<std::int16_t> heard = stretch(captured, from, to - from);
    EXPECT_TRUE(loud(heard)) << "silent";
    const std::ptrdiff_t found = find_samples(recorded_, stretch(heard, 0, seconds(1.0)), 0);
    EXPECT_GE(found, 0) << "not the recorder's";
    if (found < 0) return -1;
    EXPECT_EQ(heard, stretch(recorded_, found, to - from)) << "one for one";
    return found;
  };
  // Before the freeze, from a second after the sound set in to shortly before the freeze; after
  // it, from a moment after the server's return through the end of the program's sound.
  const std::optional<double> first_at_s = capture_->played_at(first, *process_);
  ASSERT_TRUE(first_at_s);
  const std::ptrdiff_t before_from = captured_at(captured, *first_at_s + 1.0);
  const std::ptrdiff_t before_found =
      heard_one_for_one(before_from, captured_at(captured, frozen_at_s - 0.5), "before the freeze");
  if (before_found >= 0) {
    // Only the changes seen before the freeze: the sound joins the show at another place after
    // it, so those after it are measured against their own stretch, below.
    std::vector<PixelWatch::Change> seen_before;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(seen_before),
                 [&](const PixelWatch::Change& change) { return change.at_s < frozen_at_s; });
    print_spread(
        server_kind(), "before the freeze",
        pupils_after_sound_s(expected_pupils_, seen_before, *first_at_s + 1.0, frozen_at_s,
                             *capture_, *process_, before_from, before_found, sink_latency_s_)
            .offsets);
  }
  const std::ptrdiff_t from = captured_at(captured, resumed_at_s + joined_within_s);
  const std::ptrdiff_t found =
      heard_one_for_one(from, end_of_program_sound(captured, ended_at_s), "after the freeze");
  ASSERT_GE(found, 0);
  // Where the exact sound begins: the join, a fade-in's length before it.
  std::ptrdiff_t exact_from = 0;
  while (from - exact_from > 0 && found - exact_from > 0 &&
         captured[static_cast<std::size_t>(from - exact_from - 1)] ==
             recorded_[static_cast<std::size_t>(found - exact_from - 1)])
    ++exact_from;
  const std::optional<double> exact_at_s = capture_->played_at(from - exact_from, *process_);
  std::printf("%s, a freeze of 3 s: heard exactly from %.3f s after the server's return\n",
              name_of(server_kind()), exact_at_s ? *exact_at_s - resumed_at_s : -1.0);

  const PupilTiming timing = pupils_after_sound_s(
      expected_pupils_, seen, resumed_at_s + joined_within_s, watch.watched_until_s(), *capture_,
      *process_, from, found, sink_latency_s_);
  print_spread(server_kind(), "after a freeze of 3 s", timing.offsets);
  ASSERT_GE(timing.offsets.size(), 5U) << "the pupils moved with the sound";
  RecordProperty("pupils_after_sound_ms",
                 std::to_string(spread_of(timing.offsets).median_s * 1000.0));
  expect_in_step(timing, in_step_bound_s);
}

// Waits up to timeout_s for condition; whether it came true.
template <typename Condition>
bool wait_until(Condition condition, double timeout_s) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The program's window, with a sound server: the pupils come with their sound.
TEST_P(DesktopSoundServerOf, PupilsMoveWithTheirSoundFromASinkJustCreated) {
  ASSERT_NO_FATAL_FAILURE(start_capture_and_program());
  PixelWatch watch(display_.name(), window_name, pupil_points(), *process_);
  sleep_until(*process_, 25.0);
  const std::vector<PixelWatch::Change> seen = watch.stop();
  ASSERT_NO_FATAL_FAILURE(end_with(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(
      expect_pupils_with_their_sound("a sink just created", seen, watch.watched_until_s()));
}

TEST_P(DesktopSoundServerOf, PupilsMoveWithTheirSoundFromASinkThatHasRunAWhile) {
  capture_ =
      std::make_unique<SinkCapture>(*server_, dir_.file("captured.raw"), dir_.file("parec.log"));
  ASSERT_TRUE(capture_->started());
  // Another program's stream has come and gone, and the sink has played for seconds.
  ASSERT_EQ(run_shell(server_->client_command("sh -c 'head -c 288000 /dev/zero | pacat "
                                              "--raw --rate=48000 --format=s16le "
                                              "--channels=1'")),
            0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  process_ = std::make_unique<Process>(std::vector<std::string>{program},
                                       program_environment(display_, *server_), dir_.file("stdout"),
                                       dir_.file("stderr"));
  ASSERT_TRUE(process_->started());
  PixelWatch watch(display_.name(), window_name, pupil_points(), *process_);
  sleep_until(*process_, 25.0);
  const std::vector<PixelWatch::Change> seen = watch.stop();
  ASSERT_NO_FATAL_FAILURE(end_with(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(
      expect_pupils_with_their_sound("a sink that has run a while", seen, watch.watched_until_s()));
}

// The server is gone (killed, or never there) and a new one comes up on the same sockets: the
// program must find it and join the show in step. Its sink's monitor, recorded from the new
// server's start, must hear the recorder's samples one for one from a second after the
// program's stream appears there, and the pupils must move with that sound.
class DesktopSoundServerComesLate : public DesktopSoundServerOf {
 protected:
  // Starts the program, with no capture, and watches its pupils once its window is there.
  void start_program(const EnvironmentChanges& environment) {
    process_ = std::make_unique<Process>(std::vector<std::string>{program}, environment,
                                         dir_.file("stdout"), dir_.file("stderr"));
    ASSERT_TRUE(process_->started());
    ASSERT_TRUE(wait_until(
        [&] { return window_id(display_.name(), window_name) != 0 || !process_->running(); },
        15.0));
    ASSERT_TRUE(process_->running()) << read_file(dir_.file("stderr"));
    show_start_s_ = process_->seconds_since_start();
    watch_ = std::make_unique<PixelWatch>(display_.name(), window_name, pupil_points(), *process_);
  }

  // Kills the server, if it runs; a new one starts on the same sockets gap_s later.
  void replace_server(double gap_s) {
    capture_.reset();
    server_.reset();
    const double gone_at_s = process_->seconds_since_start();
    while (process_->seconds_since_start() < gone_at_s + gap_s)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server_ = std::make_unique<SoundServer>(dir_.path(), server_kind());
    ASSERT_TRUE(server_->ready()) << "the new server did not start; see " << server_->log_path();
    server_up_s_ = process_->seconds_since_start();
    capture_ =
        std::make_unique<SinkCapture>(*server_, dir_.file("captured.raw"), dir_.file("parec.log"));
    ASSERT_TRUE(capture_->started());
    ASSERT_TRUE(wait_until([&] { return server_->playing_streams() >= 1; }, 5.0))
        << "the program never played to the new server";
    stream_at_s_ = process_->seconds_since_start();
    const std::optional<double> recording_at_s = capture_->recording_since(*process_, 10.0);
    ASSERT_TRUE(recording_at_s) << "the sink's monitor was never recorded";
    // On a busy machine the recording may start only after the program's stream has.
    observed_from_s_ = std::max(stream_at_s_, *recording_at_s);
  }

  // Lets the program play for play_s after its stream appeared, ends it (it must have said
  // nothing but err) and checks what the new server's sink heard, and the pupils against it.
  void expect_joined_in_step(double play_s, const std::string& err = "") {
    const double found_after_s = stream_at_s_ - server_up_s_;
    RecordProperty("found_after_s", std::to_string(found_after_s));
    // Within a second of the server's start, and a little more for a busy machine.
    EXPECT_LT(found_after_s, 1.5) << "the new server was found late";
    while (process_->seconds_since_start() < stream_at_s_ + play_s)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen_ = watch_->stop();
    const std::vector<PixelWatch::Change>& seen = seen_;
    const double ended_at_s = process_->seconds_since_start();
    ASSERT_NO_FATAL_FAILURE(end_with(SIGTERM, err));

    const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
    // From a second after the stream appeared (and was recorded) through the end of the
    // program's sound.
    const double compare_from_s = observed_from_s_ + 1.0;
    const std::ptrdiff_t from = captured_at(captured, compare_from_s);
    const std::ptrdiff_t to = end_of_program_sound(captured, ended_at_s);
    ASSERT_GT(to - from, seconds(2.0)) << "the capture stopped short";
    const std::vector<std::int16_t> heard = stretch(captured, from, to - from);
    ASSERT_TRUE(loud(heard)) << "silent after the new server came";
    const std::ptrdiff_t found = find_samples(recorded_, stretch(heard, 0, seconds(1.0)), 0);
    ASSERT_GE(found, 0) << "what the new server heard is not the recorder's";
    EXPECT_EQ(heard, stretch(recorded_, found, to - from)) << "one for one, to the end";

    const PupilTiming timing =
        pupils_after_sound_s(expected_pupils_, seen, compare_from_s, watch_->watched_until_s(),
                             *capture_, *process_, from, found, sink_latency_s_);
    print_spread(server_kind(), "after the new server", timing.offsets);
    std::printf("the new server found %.3f s after it started\n", found_after_s);
    ASSERT_GE(timing.offsets.size(), 5U) << "the pupils moved with the sound";
    RecordProperty("pupils_after_sound_ms",
                   std::to_string(spread_of(timing.offsets).median_s * 1000.0));
    expect_in_step(timing, in_step_bound_s);
  }

  double show_start_s_ = 0.0;
  double server_up_s_ = 0.0;
  double stream_at_s_ = 0.0;
  double observed_from_s_ = 0.0;  // from when both the stream and its recording were there
  std::unique_ptr<PixelWatch> watch_;
  std::vector<PixelWatch::Change> seen_;  // what the window showed, once the watch has stopped
};

TEST_P(DesktopSoundServerComesLate, AServerKilledAndStartedAgainTwoSecondsLater) {
  ASSERT_NO_FATAL_FAILURE(start_program(program_environment(display_, *server_)));
  ASSERT_TRUE(wait_until([&] { return server_->playing_streams() == 1; }, 5.0));
  sleep_until(*process_, show_start_s_ + 6.0);
  ASSERT_NO_FATAL_FAILURE(replace_server(2.0));
  expect_joined_in_step(6.0);
}

TEST_P(DesktopSoundServerComesLate, NoServerAtTheStartAndOneStartedSecondsLater) {
  const EnvironmentChanges environment = program_environment(display_, *server_);
  server_.reset();
  ASSERT_NO_FATAL_FAILURE(start_program(environment));
  sleep_until(*process_, show_start_s_ + 4.0);
  ASSERT_NO_FATAL_FAILURE(replace_server(0.0));
  // The one line that says the sound will join.
  expect_joined_in_step(6.0,
                        "lilypads: no sound device: the show plays on, and its sound joins it "
                        "when a device appears\n");
}

// A server restarted every few seconds (killed, and a new one up half a second later): each
// time the sound joins the show where it has got to, and the show stands still for no more
// than a short hold each time.
TEST_P(DesktopSoundServerComesLate, ServersRestartedEveryFewSecondsHoldTheShowOnlyMoments) {
  constexpr int restarts = 4;
  constexpr double apart_s = 4.0;
  ASSERT_NO_FATAL_FAILURE(start_program(program_environment(display_, *server_)));
  ASSERT_TRUE(wait_until([&] { return server_->playing_streams() == 1; }, 5.0));
  sleep_until(*process_, show_start_s_ + 6.0);
  const double first_restart_s = process_->seconds_since_start();
  for (int i = 0; i < restarts; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) sleep_until(*process_, stream_at_s_ + apart_s);
    ASSERT_NO_FATAL_FAILURE(replace_server(0.5));
  }
  ASSERT_NO_FATAL_FAILURE(expect_joined_in_step(6.0));

  const std::optional<double> before_s =
      picture_lag_s(expected_pupils_, seen_, show_start_s_ + 1.0, first_restart_s, 0.0, 3.0);
  ASSERT_TRUE(before_s) << "the pupils moved before the restarts";
  const std::optional<double> after_s =
      picture_lag_s(expected_pupils_, seen_, stream_at_s_ + 1.0, stream_at_s_ + 6.0,
                    *before_s - 0.1, *before_s + restarts * 3.0);
  ASSERT_TRUE(after_s) << "the pupils moved after the restarts";
  std::printf("%s, %d restarts: the picture fell %.3f s behind\n", name_of(server_kind()), restarts,
              *after_s - *before_s);
  EXPECT_LT(*after_s - *before_s, restarts * hold_s + lag_noise_s);
}

INSTANTIATE_TEST_SUITE_P(
    Frozen, DesktopSoundServerFrozen,
    ::testing::Combine(::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                       ::testing::Values(Ending::sigterm, Ending::window_closed)),
    frozen_name);
INSTANTIATE_TEST_SUITE_P(Servers, DesktopSoundServerOf,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         server_name);
INSTANTIATE_TEST_SUITE_P(Servers, DesktopSoundServerComesLate,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         server_name);

}  // namespace
}  // namespace lilypads::desktop_test
