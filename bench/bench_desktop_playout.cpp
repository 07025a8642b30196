// What the desktop host's sound costs: the whole show rendered through the render path in device
// requests of a small buffer, the host's 85 ms buffer and a null sink's one-second bursts, with
// the show placing tones five seconds ahead and the renderer rendering ahead before each request;
// what one request costs the device's callback, which only copies rendered samples; and the
// memory seconds of waiting pictures take.
// The whole program's CPU share and peak memory are measured by its test under a sound server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "app/record/recorder.h"
#include "platform/host/desktop/playout.h"
#include "platform/screen_log.h"

namespace lilypads::desktop {
namespace {

constexpr std::int32_t rate_hz = 48'000;

// About a hundred seconds of tones and rests of the song's kinds: long low notes, short chirps.
std::vector<Tone> song_like_timeline() {
  const std::int16_t frequencies_hz[] = {220, 1500, 0, 67, 880, 37, 3000, 440};
  const std::uint16_t periods[] = {152, 6, 100, 198, 10, 152, 6, 99};
  std::vector<Tone> tones;
  std::int64_t clock = clocks_per_tone_period;
  while (clock < 100 * timer_clock_hz) {
    const std::size_t i = tones.size() % std::size(periods);
    Tone tone;
    tone.queued_clock = std::max<std::int64_t>(0, clock - 2 * clocks_per_tone_period);
    tone.start_clock = clock;
    tone.end_clock = clock + std::int64_t{periods[i]} * clocks_per_tone_period;
    tone.frequency_hz = frequencies_hz[i];
    tone.periods = periods[i];
    tones.push_back(tone);
    clock = tone.end_clock;
  }
  return tones;
}

void BM_PlayShowInRequestsOf(benchmark::State& bench) {
  const std::vector<Tone> tones = song_like_timeline();
  const auto request_samples = static_cast<std::size_t>(bench.range(0));
  const auto total =
      static_cast<std::size_t>(sample_at_or_after_clock(tones.back().end_clock, rate_hz));
  std::vector<std::int16_t> out(request_samples);
  for (auto _ : bench) {
    Playout playout = make_playout(rate_hz);
    Renderer renderer = make_renderer(rate_hz);
    load_timeline(playout, tones);
    for (std::size_t done = 0; done < total; done += request_samples) {
      render_ahead(playout, renderer, playout.handed_sample);
      fill_request(playout, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  bench.counters["audio_s"] = static_cast<double>(total) / rate_hz;
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_PlayShowInRequestsOf)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(48'000)
    ->Unit(benchmark::kMillisecond);

// One request of the device's callback, the samples rendered ahead already: a copy out of the
// rendered window, whatever the song sounds there.
void BM_DeviceRequestOf(benchmark::State& bench) {
  const std::vector<Tone> tones = song_like_timeline();
  const auto request_samples = static_cast<std::size_t>(bench.range(0));
  std::vector<std::int16_t> out(request_samples);
  Playout playout = make_playout(rate_hz);
  Renderer renderer = make_renderer(rate_hz);
  load_timeline(playout, tones);
  render_ahead(playout, renderer, 0);
  for (auto _ : bench) {
    playout.handed_sample = 0;
    fill_request(playout, out);
    benchmark::DoNotOptimize(out.data());
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(request_samples));
}
BENCHMARK(BM_DeviceRequestOf)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The desktop keeps the whole run's pictures as a log of changes and plays it at the clock of
// the sound heard: what that log holds, and what playing it through costs.
void BM_PlayTheWholeShowsPictureLog(benchmark::State& bench) {
  const virtual_host::Run run = record_show();
  const std::int64_t step = timer_clock_hz / 60;
  for (auto _ : bench) {
    ScreenPlayer player;
    for (std::int64_t clock = 0; clock <= run.end_clock; clock += step)
      benchmark::DoNotOptimize(play_screen_to(player, run.screens, clock));
  }
  bench.counters["log_KiB"] = static_cast<double>(logged_bytes(run.screens)) / 1024.0;
  bench.counters["changes"] = static_cast<double>(run.screens.changes.size());
}
BENCHMARK(BM_PlayTheWholeShowsPictureLog)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lilypads::desktop
