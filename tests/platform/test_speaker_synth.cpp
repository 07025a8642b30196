#include "platform/speaker_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lilypads {
namespace {

constexpr double clock_hz = 1'193'182.0;

// A tone of `periods` tone periods starting at start_clock.
Tone make_tone(std::int64_t start_clock, std::int16_t frequency_hz, std::uint16_t periods) {
  Tone tone;
  tone.queued_clock = start_clock;
  tone.start_clock = start_clock;
  tone.end_clock = start_clock + std::int64_t{periods} * clocks_per_tone_period;
  tone.frequency_hz = frequency_hz;
  tone.periods = periods;
  return tone;
}

// Tones played back to back from start_clock, each {frequency, periods}.
std::vector<Tone> sequence(std::int64_t start_clock,
                           std::initializer_list<std::pair<std::int16_t, std::uint16_t>> notes) {
  std::vector<Tone> tones;
  std::int64_t clock = start_clock;
  for (const auto& [frequency_hz, periods] : notes) {
    tones.push_back(make_tone(clock, frequency_hz, periods));
    clock = tones.back().end_clock;
  }
  return tones;
}

std::vector<std::int16_t> render(std::span<const Tone> tones, std::int32_t sample_rate_hz,
                                 std::size_t sample_count) {
  SpeakerState state = make_speaker_state(sample_rate_hz);
  std::vector<std::int16_t> out(sample_count);
  render_speaker(tones, state, out);
  return out;
}

std::size_t seconds_to_samples(double seconds, std::int32_t sample_rate_hz) {
  return static_cast<std::size_t>(seconds * sample_rate_hz);
}

double sample_position(std::int64_t clock, std::int32_t sample_rate_hz) {
  return static_cast<double>(clock) * sample_rate_hz / clock_hz;
}

double dbfs(double magnitude) {
  return 20.0 * std::log10(magnitude / 32768.0);
}

int peak(std::span<const std::int16_t> samples) {
  int result = 0;
  for (const std::int16_t s : samples)
    result = std::max(result, std::abs(int{s}));
  return result;
}

// Times (in samples, interpolated) where the signal first rises through / falls through level,
// searching from `from`; -1 if it never does.
double first_crossing(std::span<const std::int16_t> samples, std::size_t from, double level,
                      bool rising) {
  for (std::size_t n = std::max<std::size_t>(from, 1); n < samples.size(); ++n) {
    const double a = samples[n - 1];
    const double b = samples[n];
    const bool crosses = rising ? (a < level && b >= level) : (a > level && b <= level);
    if (crosses) return static_cast<double>(n - 1) + (level - a) / (b - a);
  }
  return -1.0;
}

// The frequency of a steady wave from its rising zero crossings between from and to.
double frequency_by_zero_crossings(std::span<const std::int16_t> samples, std::size_t from,
                                   std::size_t to, std::int32_t sample_rate_hz) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t n = from + 1; n < to; ++n) {
    const double a = samples[n - 1];
    const double b = samples[n];
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(n - 1) + -a / (b - a);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * sample_rate_hz / (last - first);
}

// Blackman-Harris (4 term): sidelobes below -92 dB, main lobe 4 bins either side.
std::vector<double> blackman_harris(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  return w;
}

// In-place radix-2 FFT; data.size() must be a power of two.
void fft(std::vector<std::complex<double>>& data) {
  const std::size_t n = data.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = data[i + k];
        const std::complex<double> v = data[i + k + len / 2] * w;
        data[i + k] = u + v;
        data[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The amplitude of the component at frequency_hz, by a Hann-windowed DFT at that frequency.
double amplitude_at(std::span<const std::int16_t> samples, double frequency_hz,
                    std::int32_t sample_rate_hz) {
  std::complex<double> sum = 0.0;
  double window_sum = 0.0;
  const auto n = static_cast<double>(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i);
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n);
    const double angle = -2.0 * std::numbers::pi * frequency_hz * t / sample_rate_hz;
    sum += w * samples[i] * std::complex<double>(std::cos(angle), std::sin(angle));
    window_sum += w;
  }
  return 2.0 * std::abs(sum) / window_sum;
}

// How a steady tone was placed on the timeline: frequency asked for, and the timer divisor
// (worked out by hand: 1193182 / frequency, rounded) that sets its real pitch.
struct PitchCase {
  std::int16_t frequency_hz;
  std::int32_t divisor;
};

constexpr PitchCase pitch_cases[] = {
    {37, 32248}, {110, 10847}, {262, 4554}, {440, 2712}, {1000, 1193}, {1100, 1085}, {2500, 477},
};
constexpr std::int32_t sample_rates_hz[] = {22'050, 44'100, 48'000, 96'000};

TEST(SpeakerPitch, SteadyToneSoundsAtTheTimerFrequency) {
  for (const std::int32_t rate : sample_rates_hz) {
    for (const PitchCase& c : pitch_cases) {
      // Three seconds of tone; measure from 0.5 s on, after the filters have settled.
      const std::vector<Tone> tones{make_tone(2048, c.frequency_hz, 2000)};
      const std::vector<std::int16_t> out = render(tones, rate, seconds_to_samples(3.0, rate));
      const double measured_hz = frequency_by_zero_crossings(out, seconds_to_samples(0.5, rate),
                                                             seconds_to_samples(3.0, rate), rate);
      const double expected_hz = clock_hz / c.divisor;
      // A quarter of the step to the neighbouring divisor: only the right divisor fits.
      const double tolerance_hz = expected_hz / c.divisor / 4.0;
      EXPECT_NEAR(measured_hz, expected_hz, tolerance_hz)
          << c.frequency_hz << " Hz at " << rate << " Hz";
    }
  }
}

TEST(SpeakerSilence, RestsAndTheEndAreSilentAndStartsHaveNoThump) {
  constexpr std::int32_t rate = 48'000;
  // 0.3 s tone; 1 s of rest with a tone cut to nothing in its middle; a 0.3 s tone cut short at
  // an odd clock; then nothing.
  std::vector<Tone> tones =
      sequence(10 * 2048, {{440, 175}, {0, 300}, {1000, 0}, {0, 283}, {1000, 175}});
  tones.back().end_clock -= 777;
  const Tone& first = tones.front();
  const Tone& last = tones.back();
  const std::vector<std::int16_t> out = render(tones, rate, seconds_to_samples(4.0, rate));

  const auto at = [&](std::int64_t clock) {
    return static_cast<std::size_t>(sample_position(clock, rate));
  };
  // The filters' tails fade below one step within 0.15 s.
  const std::size_t settle = seconds_to_samples(0.15, rate);
  const std::size_t spread = 32;

  const std::span<const std::int16_t> all(out);
  EXPECT_EQ(peak(all.subspan(0, at(first.start_clock) - spread)), 0) << "before the first tone";
  const std::size_t rest_from = at(first.end_clock) + settle;
  EXPECT_EQ(peak(all.subspan(rest_from, at(last.start_clock) - spread - rest_from)), 0)
      << "in the rest";
  EXPECT_EQ(peak(all.subspan(at(last.end_clock) + settle)), 0) << "after the end";

  // Silence is level 0, between the wave's +1 and -1. So the first half wave of a tone starting
  // from silence swings no further than the steady wave does (from a -1 rest it would swing
  // about twice as far), and within 10 ms of a tone's end the output has all but died away
  // (a wave left at +1 or -1 would take the DC blocker's time to fade).
  for (const Tone* tone : {&first, &last}) {
    const std::size_t start = at(tone->start_clock);
    const std::size_t end = at(tone->end_clock);
    const int first_wave = peak(all.subspan(start, seconds_to_samples(0.003, rate)));
    const int steady =
        peak(all.subspan(end - seconds_to_samples(0.1, rate), seconds_to_samples(0.1, rate)));
    EXPECT_GT(steady, 1000) << tone->frequency_hz << " Hz sounds";
    EXPECT_LE(first_wave, steady * 1.1) << tone->frequency_hz << " Hz";
    EXPECT_LE(peak(all.subspan(end, settle)), steady * 1.1) << tone->frequency_hz << " Hz";
    EXPECT_LE(peak(all.subspan(end + seconds_to_samples(0.01, rate), settle)), steady / 20)
        << tone->frequency_hz << " Hz";
  }
}

TEST(SpeakerTiming, ToneEdgesLandAtTheirExactSamplePositions) {
  // A 1000 Hz tone (divisor 1193: high for 597 clocks) that starts at a tone-period boundary and
  // is cut in the middle of a high half. The starts fall at different sub-sample phases; each
  // start's and each cut's half-level crossing must sit at the same small delay after its exact
  // position.
  constexpr std::int64_t start_clocks[] = {2048 * 20, 2048 * 21, 2048 * 37, 2048 * 64, 2048 * 99};
  constexpr std::int64_t cut_after_clocks = 40 * 1193 + 300;
  for (const std::int32_t rate : sample_rates_hz) {
    std::vector<double> rise_delays;
    std::vector<double> fall_delays;
    for (const std::int64_t start_clock : start_clocks) {
      std::vector<Tone> tones{make_tone(start_clock, 1000, 100)};
      tones[0].end_clock = start_clock + cut_after_clocks;
      const std::vector<std::int16_t> out = render(tones, rate, seconds_to_samples(0.4, rate));
      const double start = sample_position(tones[0].start_clock, rate);
      const double end = sample_position(tones[0].end_clock, rate);
      const int level = peak(std::span(out).subspan(static_cast<std::size_t>(start),
                                                    static_cast<std::size_t>(end - start)));
      ASSERT_GT(level, 1000);

      const auto near_start = static_cast<std::size_t>(start) - 40;
      EXPECT_EQ(peak(std::span(out).subspan(0, near_start)), 0) << "nothing before the tone";
      const double rise = first_crossing(out, near_start, level / 2.0, true);
      const double fall =
          first_crossing(out, static_cast<std::size_t>(end) - 3, level / 2.0, false);
      rise_delays.push_back((rise - start) / rate);
      fall_delays.push_back((fall - end) / rate);
    }
    // The low-pass delays the half-level crossing of a step from silence by about 52 us, and of
    // the fall to silence (from a level the DC blocker has lowered a little) by about 40 us, at
    // any rate; the band-limited step itself, centred on the edge, adds nothing.
    struct Expected {
      const std::vector<double>& delays_s;
      double min_s;
      double max_s;
    };
    for (const Expected& e :
         {Expected{rise_delays, 45e-6, 60e-6}, Expected{fall_delays, 28e-6, 45e-6}}) {
      for (const double delay_s : e.delays_s) {
        EXPECT_GT(delay_s, e.min_s) << rate << " Hz";
        EXPECT_LT(delay_s, e.max_s) << rate << " Hz";
      }
      // Within a tenth of a sample, whatever the phase (rounding edges to whole samples would
      // scatter them over a whole sample).
      const auto [lowest, highest] = std::minmax_element(e.delays_s.begin(), e.delays_s.end());
      EXPECT_LT((*highest - *lowest) * rate, 0.1) << "sub-sample placement at " << rate << " Hz";
    }
  }
}

// Block sizes, repeated in turn until the stretch is rendered.
struct BlockPattern {
  const char* name;
  std::vector<std::size_t> sizes;
};

TEST(SpeakerBlocks, AnyBlockSplitGivesBitIdenticalSamples) {
  // A song-like stretch: low and high notes, back to back, rests, a 37 Hz growl, a tone cut
  // short mid-cycle and a late tone after a gap.
  std::vector<Tone> tones = sequence(3 * 2048, {{262, 60},
                                                {330, 60},
                                                {392, 30},
                                                {0, 20},
                                                {37, 90},
                                                {1100, 45},
                                                {988, 45},
                                                {0, 10},
                                                {523, 80},
                                                {131, 70}});
  tones.back().end_clock -= 1234;
  tones.push_back(make_tone(tones.back().end_clock / 2048 * 2048 + 30 * 2048, 698, 50));

  const std::vector<BlockPattern> patterns = {
      {"1", {1}},
      {"7", {7}},
      {"480", {480}},
      {"4096", {4096}},
      {"mixed", {3, 1000, 1, 17, 2049, 64, 5}},
  };
  for (const std::int32_t rate : {44'100, 48'000}) {
    const std::size_t total = seconds_to_samples(1.2, rate);
    const std::vector<std::int16_t> whole = render(tones, rate, total);
    ASSERT_GT(peak(whole), 1000);
    for (const BlockPattern& pattern : patterns) {
      SpeakerState state = make_speaker_state(rate);
      std::vector<std::int16_t> pieces(total);
      std::size_t done = 0;
      for (std::size_t i = 0; done < total; ++i) {
        const std::size_t size = std::min(pattern.sizes[i % pattern.sizes.size()], total - done);
        render_speaker(tones, state, std::span(pieces).subspan(done, size));
        done += size;
      }
      EXPECT_EQ(state.next_sample, static_cast<std::int64_t>(total));
      EXPECT_TRUE(pieces == whole) << "blocks of " << pattern.name << " at " << rate << " Hz";
    }
  }
}

TEST(SpeakerSpectrum, AliasesStayAtLeast60DbBelowTheTone) {
  constexpr std::size_t fft_size = 1 << 16;
  constexpr std::size_t lobe_bins = 8;  // the window's main lobe (4 bins) with margin
  for (const std::int32_t rate : {44'100, 48'000}) {
    for (const PitchCase& c : pitch_cases) {
      if (c.frequency_hz < 440) continue;  // the ~1 kHz range, where aliasing is worst
      // A long steady tone; analyse from 0.25 s, after the DC blocker has settled.
      const std::vector<Tone> tones{make_tone(2048, c.frequency_hz, 2000)};
      const std::size_t from = seconds_to_samples(0.25, rate);
      const std::vector<std::int16_t> out = render(tones, rate, from + fft_size);

      const std::vector<double> window = blackman_harris(fft_size);
      std::vector<std::complex<double>> spectrum(fft_size);
      for (std::size_t i = 0; i < fft_size; ++i)
        spectrum[i] = out[from + i] * window[i];
      fft(spectrum);

      // Mark every bin within the main lobe of a harmonic of the real frequency (DC included).
      const double bin_hz = static_cast<double>(rate) / fft_size;
      const double tone_hz = clock_hz / c.divisor;
      std::vector<bool> harmonic(fft_size / 2, false);
      for (double f = 0.0; f < rate / 2.0 + tone_hz; f += tone_hz) {
        const auto centre = static_cast<std::int64_t>(std::lround(f / bin_hz));
        for (std::int64_t b = centre - static_cast<std::int64_t>(lobe_bins);
             b <= centre + static_cast<std::int64_t>(lobe_bins); ++b) {
          if (b >= 0 && b < static_cast<std::int64_t>(fft_size / 2)) {
            harmonic[static_cast<std::size_t>(b)] = true;
          }
        }
      }
      double strongest_harmonic = 0.0;
      double strongest_other = 0.0;
      for (std::size_t b = 0; b < fft_size / 2; ++b) {
        const double magnitude = std::abs(spectrum[b]);
        double& strongest = harmonic[b] ? strongest_harmonic : strongest_other;
        strongest = std::max(strongest, magnitude);
      }
      const double inharmonic_db = 20.0 * std::log10(strongest_other / strongest_harmonic);
      EXPECT_LE(inharmonic_db, -60.0) << c.frequency_hz << " Hz at " << rate << " Hz";
      RecordProperty("inharmonic_db_" + std::to_string(c.frequency_hz) + "_" + std::to_string(rate),
                     std::to_string(inharmonic_db));
    }
  }
}

TEST(SpeakerLevel, SongPeaksNearMinus12Dbfs) {
  // A song-like run of notes over the show's range, 37 Hz to 1100 Hz, with rests.
  const std::vector<Tone> tones = sequence(2048, {{37, 40},
                                                  {0, 10},
                                                  {131, 40},
                                                  {196, 40},
                                                  {262, 40},
                                                  {0, 5},
                                                  {392, 30},
                                                  {523, 30},
                                                  {659, 30},
                                                  {784, 30},
                                                  {1100, 60},
                                                  {880, 30},
                                                  {0, 20},
                                                  {440, 60}});
  for (const std::int32_t rate : sample_rates_hz) {
    const std::vector<std::int16_t> out = render(tones, rate, seconds_to_samples(1.2, rate));
    EXPECT_NEAR(dbfs(peak(out)), -12.0, 1.5) << rate << " Hz";
  }
}

TEST(SpeakerLevel, FundamentalFollowsTheSpeakerResponse) {
  // The fundamental of each steady tone against that of 440 Hz, which both filters pass
  // untouched: the DC blocker leaves the lowest tone most of its level and the low-pass takes
  // the edge off high ones.
  struct LevelCase {
    std::int16_t frequency_hz;
    std::int32_t divisor;
    double min_db;
    double max_db;
  };
  constexpr LevelCase cases[] = {
      {37, 32248, -3.0, 0.2},
      {1100, 1085, -1.0, 0.2},
      {10000, 119, -40.0, -9.0},
  };
  constexpr std::int32_t rate = 48'000;
  const auto fundamental = [&](std::int16_t frequency_hz, std::int32_t divisor) {
    const std::vector<Tone> tones{make_tone(2048, frequency_hz, 1500)};
    const std::vector<std::int16_t> out = render(tones, rate, seconds_to_samples(2.5, rate));
    return amplitude_at(
        std::span(out).subspan(seconds_to_samples(0.5, rate), seconds_to_samples(2.0, rate)),
        clock_hz / divisor, rate);
  };
  const double reference = fundamental(440, 2712);
  ASSERT_GT(reference, 1000.0);
  for (const LevelCase& c : cases) {
    const double relative_db =
        20.0 * std::log10(fundamental(c.frequency_hz, c.divisor) / reference);
    EXPECT_GE(relative_db, c.min_db) << c.frequency_hz << " Hz";
    EXPECT_LE(relative_db, c.max_db) << c.frequency_hz << " Hz";
  }
}

}  // namespace
}  // namespace lilypads
