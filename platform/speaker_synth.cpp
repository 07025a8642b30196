#include "platform/speaker_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace lilypads {

namespace {

// The band-limited step: a Kaiser-windowed sinc, integrated.
//
// Half its width, in samples: 32 taps per edge give a transition band narrow enough for the
// stopband to start near the Nyquist frequency.
constexpr int step_half_width = speaker_step_half_width_samples;
constexpr int step_taps = 2 * step_half_width;
// Table phases per sample: with linear interpolation between them the error stays below -90 dB.
constexpr int step_phases = 64;
// The sinc's cutoff, in cycles per sample: the passband (to about 0.33) keeps everything the
// speaker low-pass lets through even at 22050 Hz, and the stopband starts near 0.5, the Nyquist
// frequency.
constexpr double step_cutoff_per_sample = 0.42;
// The Kaiser window's shape: about 90 dB of stopband attenuation.
constexpr double kaiser_beta = 9.0;

// The speaker.
//
// Removes the DC that odd divisors and the wave's start and end leave, low enough that 37 Hz
// (the lowest tone) keeps most of its level.
constexpr double dc_blocker_cutoff_freq_hz = 20.0;
// A small speaker's treble roll-off; it also smooths the step's ringing near the Nyquist
// frequency.
constexpr double low_pass_cutoff_freq_hz = 5'000.0;
// At low sample rates the low-pass cutoff stays below this fraction of the sample rate, short of
// the Nyquist frequency, so the filter design remains valid.
constexpr double max_low_pass_cutoff_per_sample = 0.4;
// Butterworth: the flattest passband without a resonant peak.
constexpr double low_pass_q = std::numbers::sqrt2 / 2.0;
// The wave's amplitude as a fraction of full scale. Through the DC blocker a square wave swings
// further than its level, the most on the lowest notes, whose long half periods droop: about
// 1.9 times at 37-40 Hz, 1.15 times at 1 kHz. The song's peaks (on its lowest notes) come to
// about -12 dBFS.
constexpr double wave_amplitude_fs = 0.134;
constexpr double full_scale = 32767.0;
// Lifts every clamped output above 0 before it is truncated to an integer.
constexpr int rounding_lift = 32768;
// Every this many samples (counted from sample 0, so wherever blocks split), filter states
// smaller than flush_below are set to 0. That keeps a long silence from decaying into slow
// subnormal numbers, which takes far longer than this.
constexpr std::int64_t flush_interval_samples = 1024;
// Far below one output step (about 2e-4).
constexpr double flush_below = 1e-20;

// Samples rendered per pass of the inner loop, whose buffers live on the stack (about 13 KB).
constexpr int chunk_samples = 1024;
// The residual buffer also covers the step's reach on either side of the chunk.
constexpr int chunk_margin = 2 * step_half_width;

// The residual of the band-limited step, by phase: row p, tap t holds H(j - p / phases) minus
// the hard step, for the sample j = t - half_width + 1 samples after the sample before the edge
// (H is the band-limited step, 0 before and 1 after). slope holds row p + 1 minus row p.
struct StepTable {
  std::array<std::array<double, step_taps>, step_phases + 1> value{};
  std::array<std::array<double, step_taps>, step_phases> slope{};
};

double kaiser_bessel_i0(double x) {
  // The power series converges quickly for the arguments used here (up to kaiser_beta).
  constexpr int terms = 40;
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < terms; ++k) {
    const double half_x_over_k = x / (2.0 * k);
    term *= half_x_over_k * half_x_over_k;
    sum += term;
  }
  return sum;
}

// The windowed sinc (the step's derivative) at x samples from the edge.
double step_impulse(double x) {
  const double reach = x / step_half_width;
  if (reach <= -1.0 || reach >= 1.0) return 0.0;
  const double window = kaiser_bessel_i0(kaiser_beta * std::sqrt(1.0 - reach * reach)) /
                        kaiser_bessel_i0(kaiser_beta);
  const double arg = 2.0 * std::numbers::pi * step_cutoff_per_sample * x;
  const double sinc = x == 0.0 ? 1.0 : std::sin(arg) / arg;
  return 2.0 * step_cutoff_per_sample * sinc * window;
}

StepTable build_step_table() {
  // Integrate the impulse over a grid of 1/phases sample with Simpson's rule, then scale so
  // the step ends at exactly 1.
  constexpr int grid_points = step_taps * step_phases + 1;
  constexpr double grid_step = 1.0 / step_phases;
  std::array<double, grid_points> integral{};
  for (int i = 1; i < grid_points; ++i) {
    const double left = -step_half_width + (i - 1) * grid_step;
    integral[static_cast<std::size_t>(i)] =
        integral[static_cast<std::size_t>(i - 1)] +
        grid_step / 6.0 *
            (step_impulse(left) + 4.0 * step_impulse(left + grid_step / 2.0) +
             step_impulse(left + grid_step));
  }
  const double total = integral.back();

  StepTable table;
  for (int p = 0; p <= step_phases; ++p) {
    for (int t = 0; t < step_taps; ++t) {
      const int j = t - step_half_width + 1;
      // H(j - p / phases) sits at grid point (j + half_width) * phases - p.
      const int grid_index = (j + step_half_width) * step_phases - p;
      const double hard_step = j >= 1 ? 1.0 : 0.0;
      table.value[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)] =
          integral[static_cast<std::size_t>(grid_index)] / total - hard_step;
    }
  }
  for (std::size_t p = 0; p < step_phases; ++p) {
    for (std::size_t t = 0; t < step_taps; ++t) {
      table.slope[p][t] = table.value[p + 1][t] - table.value[p][t];
    }
  }
  return table;
}

const StepTable& step_table() {
  static const StepTable table = build_step_table();
  return table;
}

// The DC blocker and the speaker low-pass, with their state while a block is rendered.
class SpeakerFilters {
 public:
  // Both filters by the bilinear transform with prewarping, so their cutoffs are right at any
  // sample rate. The low-pass also scales to output steps.
  explicit SpeakerFilters(const SpeakerState& state) {
    const double rate_hz = static_cast<double>(state.sample_rate_hz);
    const double k_dc = std::tan(std::numbers::pi * dc_blocker_cutoff_freq_hz / rate_hz);
    dc_gain_ = 1.0 / (1.0 + k_dc);
    dc_pole_ = (1.0 - k_dc) / (1.0 + k_dc);

    const double cutoff_freq_hz =
        std::min(low_pass_cutoff_freq_hz, max_low_pass_cutoff_per_sample * rate_hz);
    const double k = std::tan(std::numbers::pi * cutoff_freq_hz / rate_hz);
    const double norm = 1.0 / (1.0 + k / low_pass_q + k * k);
    b0_ = k * k * norm * wave_amplitude_fs * full_scale;
    b1_ = 2.0 * b0_;
    b2_ = b0_;
    a1_ = 2.0 * (k * k - 1.0) * norm;
    a2_ = (1.0 - k / low_pass_q + k * k) * norm;

    dc_in_ = state.dc_blocker_in;
    dc_out_ = state.dc_blocker_out;
    lp_in_1_ = state.low_pass_in_1;
    lp_in_2_ = state.low_pass_in_2;
    lp_out_1_ = state.low_pass_out_1;
    lp_out_2_ = state.low_pass_out_2;
  }

  void store(SpeakerState& state) const {
    state.dc_blocker_in = dc_in_;
    state.dc_blocker_out = dc_out_;
    state.low_pass_in_1 = lp_in_1_;
    state.low_pass_in_2 = lp_in_2_;
    state.low_pass_out_1 = lp_out_1_;
    state.low_pass_out_2 = lp_out_2_;
  }

  // Zero in, zero state: every output would be exactly 0.
  bool at_rest() const {
    return dc_in_ == 0.0 && dc_out_ == 0.0 && lp_in_1_ == 0.0 && lp_in_2_ == 0.0 &&
           lp_out_1_ == 0.0 && lp_out_2_ == 0.0;
  }

  // The next output, in output steps, for the next input level.
  double step(double x) {
    dc_out_ = dc_gain_ * (x - dc_in_) + dc_pole_ * dc_out_;
    dc_in_ = x;
    // Direct form I, with the previous output's term added last: the only operations that wait
    // for the previous sample are one multiply and one subtraction.
    const double y =
        ((b0_ * dc_out_ + b1_ * lp_in_1_) + (b2_ * lp_in_2_ - a2_ * lp_out_2_)) - a1_ * lp_out_1_;
    lp_in_2_ = lp_in_1_;
    lp_in_1_ = dc_out_;
    lp_out_2_ = lp_out_1_;
    lp_out_1_ = y;
    return y;
  }

  void flush() {
    for (double* s : {&dc_in_, &dc_out_, &lp_in_1_, &lp_in_2_, &lp_out_1_, &lp_out_2_}) {
      if (std::abs(*s) < flush_below) *s = 0.0;
    }
  }

 private:
  double dc_gain_ = 0.0;  // y = dc_gain * (x - x_prev) + dc_pole * y_prev
  double dc_pole_ = 0.0;
  double b0_ = 0.0;  // the low-pass, normalised so a0 = 1
  double b1_ = 0.0;
  double b2_ = 0.0;
  double a1_ = 0.0;
  double a2_ = 0.0;
  double dc_in_ = 0.0;
  double dc_out_ = 0.0;
  double lp_in_1_ = 0.0;
  double lp_in_2_ = 0.0;
  double lp_out_1_ = 0.0;
  double lp_out_2_ = 0.0;
};

// A filter output as a 16-bit sample: clamped to full scale and rounded to nearest.
std::int16_t to_sample(double y) {
  const double clamped = std::min(std::max(y, -full_scale), full_scale);
  // Lifted above 0, where truncation is floor, so adding a half rounds (halves upwards).
  return static_cast<std::int16_t>(static_cast<int>(clamped + (rounding_lift + 0.5)) -
                                   rounding_lift);
}

// Rests (frequency 0, divisor 0) and tones cut to nothing make no sound.
bool sounds(const Tone& tone, std::int32_t divisor) {
  return divisor > 0 && tone.end_clock > tone.start_clock;
}

// The wave's level (+1, -1 or 0) at a whole clock, counting an edge at that clock as passed.
int level_at_clock(std::span<const Tone> tones, std::int64_t clock) {
  const auto it = std::partition_point(tones.begin(), tones.end(),
                                       [clock](const Tone& t) { return t.end_clock <= clock; });
  if (it == tones.end() || it->start_clock > clock) return 0;
  const std::int32_t divisor = timer_divisor(it->frequency_hz);
  if (!sounds(*it, divisor)) return 0;
  const std::int64_t high_clocks = (divisor + 1) / 2;
  return (clock - it->start_clock) % divisor < high_clocks ? 1 : -1;
}

// Calls on_edge(clock, jump) for every edge of the wave at clocks first..last, in clock order.
// A tone's start jumps from 0 to +1 and its end back to 0, so back-to-back tones add up to the
// real transition between them.
template <typename OnEdge>
void for_each_edge(std::span<const Tone> tones, std::int64_t first, std::int64_t last,
                   OnEdge&& on_edge) {
  auto it = std::partition_point(tones.begin(), tones.end(),
                                 [first](const Tone& t) { return t.end_clock < first; });
  for (; it != tones.end() && it->start_clock <= last; ++it) {
    const std::int32_t divisor = timer_divisor(it->frequency_hz);
    if (!sounds(*it, divisor)) continue;
    const std::int64_t start = it->start_clock;
    const std::int64_t end = it->end_clock;
    const std::int64_t high_clocks = (divisor + 1) / 2;

    if (start >= first) on_edge(start, 1.0);
    const std::int64_t first_period = first > start ? (first - start) / divisor : 0;
    for (std::int64_t period_start = start + first_period * divisor;
         period_start < end && period_start <= last; period_start += divisor) {
      if (period_start > start && period_start >= first) on_edge(period_start, 2.0);
      const std::int64_t fall = period_start + high_clocks;
      if (fall < end && fall >= first && fall <= last) on_edge(fall, -2.0);
    }
    if (end >= first && end <= last) {
      const bool ends_high = (end - 1 - start) % divisor < high_clocks;
      on_edge(end, ends_high ? -1.0 : 1.0);
    }
  }
}

// The wave of one chunk of samples before the filters, kept apart so that each sample is made
// by the same arithmetic however the stream is split: the hard level (an exact integer) plus
// the step residuals of every edge near it, summed in edge order.
struct ChunkWave {
  // residual[i] belongs to sample first - chunk_margin + i.
  std::array<double, chunk_samples + 2 * chunk_margin> residual;
  // How the hard level changes at each sample of the chunk (index 0: never, see start_level).
  std::array<int, chunk_samples> level_jump;
  int start_level = 0;  // the hard level at the chunk's first sample
  bool silent = false;  // no edge near and no tone sounding: every sample is exactly 0
};

// Fills wave for samples first .. first + count - 1, count <= chunk_samples.
void make_chunk_wave(std::span<const Tone> tones, std::int32_t sample_rate_hz, std::int64_t first,
                     std::int64_t count, ChunkWave& wave) {
  const StepTable& table = step_table();
  const auto size = static_cast<std::size_t>(count);
  std::fill_n(wave.residual.begin(), size + 2 * chunk_margin, 0.0);
  std::fill_n(wave.level_jump.begin(), size, 0);

  // An edge at sample position x (clock * rate / timer_clock_hz) touches samples
  // ceil(x) - half_width .. ceil(x) + half_width - 1; these edges touch the chunk.
  const std::int64_t first_clock = clock_of_sample(first - step_half_width, sample_rate_hz) + 1;
  const std::int64_t last_clock =
      clock_of_sample(first + count + step_half_width - 1, sample_rate_hz);

  bool any_edge = false;
  for_each_edge(tones, first_clock, last_clock, [&](std::int64_t clock, double jump) {
    // The edge lies frac samples after sample `before`, 0 < frac <= 1, in exact integers.
    const std::int64_t scaled = clock * sample_rate_hz;
    std::int64_t before = scaled / timer_clock_hz;
    std::int64_t frac_scaled = scaled % timer_clock_hz;
    if (frac_scaled == 0) {
      --before;
      frac_scaled = timer_clock_hz;
    }
    // frac * phases = phase + blend, 0 < blend <= 1.
    const std::int64_t phase_scaled = frac_scaled * step_phases;
    const std::int64_t phase = (phase_scaled - 1) / timer_clock_hz;
    const double blend = static_cast<double>(phase_scaled - phase * timer_clock_hz) /
                         static_cast<double>(timer_clock_hz);

    const std::int64_t lowest = before - step_half_width + 1 - (first - chunk_margin);
    if (lowest < 0 || lowest + step_taps > count + 2 * chunk_margin) return;
    any_edge = true;
    const auto& value = table.value[static_cast<std::size_t>(phase)];
    const auto& slope = table.slope[static_cast<std::size_t>(phase)];
    double* dst = wave.residual.data() + lowest;
    for (std::size_t t = 0; t < step_taps; ++t) {
      dst[t] += jump * (value[t] + blend * slope[t]);
    }

    const std::int64_t lands = before + 1 - first;
    if (lands > 0 && lands < count) {
      wave.level_jump[static_cast<std::size_t>(lands)] += static_cast<int>(jump);
    }
  });

  wave.start_level = level_at_clock(tones, clock_of_sample(first, sample_rate_hz));
  wave.silent = !any_edge && wave.start_level == 0;
}

}  // namespace

SpeakerState make_speaker_state(std::int32_t sample_rate_hz) {
  step_table();
  SpeakerState state;
  state.sample_rate_hz = sample_rate_hz;
  return state;
}

void render_speaker(std::span<const Tone> tones, SpeakerState& state, std::span<std::int16_t> out) {
  SpeakerFilters filters(state);
  ChunkWave wave;

  for (std::size_t done = 0; done < out.size();) {
    const std::size_t count = std::min<std::size_t>(chunk_samples, out.size() - done);
    make_chunk_wave(tones, state.sample_rate_hz, state.next_sample,
                    static_cast<std::int64_t>(count), wave);
    const auto chunk_out = out.subspan(done, count);

    if (wave.silent && filters.at_rest()) {
      std::fill(chunk_out.begin(), chunk_out.end(), std::int16_t{0});
    } else {
      int level = wave.start_level;
      const auto render = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          level += wave.level_jump[i];
          const double x = static_cast<double>(level) + wave.residual[i + chunk_margin];
          chunk_out[i] = to_sample(filters.step(x));
        }
      };
      // The flush follows the chunk's sample whose index is a multiple of the interval, if any.
      const auto flush_after = static_cast<std::size_t>(
          (flush_interval_samples - state.next_sample % flush_interval_samples) %
          flush_interval_samples);
      if (flush_after < count) {
        render(0, flush_after + 1);
        filters.flush();
        render(flush_after + 1, count);
      } else {
        render(0, count);
      }
    }
    state.next_sample += static_cast<std::int64_t>(count);
    done += count;
  }
  filters.store(state);
}

}  // namespace lilypads
