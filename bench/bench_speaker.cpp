// How fast the speaker synthesiser renders a show-length timeline. The recorder renders the whole
// ~99 s show at 48 kHz in one call, which should take well under 50 ms of its 0.1 s; the desktop
// host renders it in small blocks from its audio callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/speaker_synth.h"

namespace lilypads {
namespace {

constexpr std::int32_t show_sample_rate_hz = 48'000;
constexpr std::size_t audio_callback_samples = 480;  // 10 ms at 48 kHz

// A timeline shaped like the show's song: 973 tones over about 99 s. Each beat is a grace tone,
// a sung note (37 to 737 Hz) and a chirp (500 to 1100 Hz), and every fifth beat is a rest.
std::vector<Tone> show_like_timeline() {
  constexpr int tone_count = 973;
  // Lengths in tone periods, chosen so the 973 tones last about 99 s.
  constexpr std::uint16_t grace_periods = 10;
  constexpr std::uint16_t sung_periods = 152;
  constexpr std::uint16_t chirp_periods = 6;
  constexpr std::uint16_t rest_periods = 100;
  constexpr int rest_every_beats = 5;
  // Pitches: lowest and spread of the sung notes and the chirps; the grace tone lies above.
  constexpr int sung_lowest_hz = 37;
  constexpr int sung_spread_hz = 700;
  constexpr int grace_above_hz = 15;
  constexpr int chirp_lowest_hz = 500;
  constexpr int chirp_spread_hz = 600;
  std::uint32_t seed = 12345;
  const auto next_random = [&seed](int spread) {
    seed = seed * 1'103'515'245u + 12'345u;  // a fixed linear congruential sequence
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(spread));
  };

  std::vector<Tone> tones;
  std::int64_t clock = clocks_per_tone_period;
  const auto add = [&](int frequency_hz, std::uint16_t periods) {
    Tone tone;
    tone.queued_clock = clock;
    tone.start_clock = clock;
    tone.end_clock = clock + std::int64_t{periods} * clocks_per_tone_period;
    tone.frequency_hz = static_cast<std::int16_t>(frequency_hz);
    tone.periods = periods;
    tones.push_back(tone);
    clock = tone.end_clock;
  };
  for (int beat = 0; static_cast<int>(tones.size()) < tone_count; ++beat) {
    if (beat % rest_every_beats == rest_every_beats - 1) {
      add(0, rest_periods);
      continue;
    }
    const int sung_hz = sung_lowest_hz + next_random(sung_spread_hz);
    add(sung_hz + grace_above_hz, grace_periods);
    add(sung_hz, sung_periods);
    add(chirp_lowest_hz + next_random(chirp_spread_hz), chirp_periods);
  }
  tones.resize(tone_count);
  return tones;
}

std::size_t timeline_samples(const std::vector<Tone>& tones) {
  return static_cast<std::size_t>(
      sample_at_or_after_clock(tones.back().end_clock, show_sample_rate_hz));
}

void BM_RenderShowInOneCall(benchmark::State& bench) {
  const std::vector<Tone> tones = show_like_timeline();
  std::vector<std::int16_t> out(timeline_samples(tones));
  for (auto _ : bench) {
    SpeakerState state = make_speaker_state(show_sample_rate_hz);
    render_speaker(tones, state, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bench.counters["audio_s"] = static_cast<double>(out.size()) / show_sample_rate_hz;
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_RenderShowInOneCall)->Unit(benchmark::kMillisecond);

void BM_RenderShowInCallbackBlocks(benchmark::State& bench) {
  const std::vector<Tone> tones = show_like_timeline();
  std::vector<std::int16_t> out(timeline_samples(tones));
  for (auto _ : bench) {
    SpeakerState state = make_speaker_state(show_sample_rate_hz);
    for (std::size_t done = 0; done < out.size(); done += audio_callback_samples) {
      const std::size_t size = std::min(audio_callback_samples, out.size() - done);
      render_speaker(tones, state, std::span(out).subspan(done, size));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_RenderShowInCallbackBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lilypads
