#include "platform/host/desktop/playout.h"

#include <algorithm>

namespace lilypads::desktop {

namespace {

// The tone list keeps tones this long after they end, far beyond any band-limited edge's reach.
constexpr std::int64_t keep_ended_tones_clocks = timer_clock_hz;
// Room for the tones of several seconds of the show (a few hundred) without reallocating.
constexpr std::size_t tone_list_reserve = 1024;
constexpr std::int32_t fades_per_second = 200;

// Shapes samples, rendered from show sample first on, by the sound's loudness, in steps of a fade:
// after a break it rises a step a sample up to full (fade_length + 1), and ahead of the first
// unready sample (where the sound may have to stop) it falls so that it is down to one step at the
// last sample before it. The sound never jumps by more than a step, however the device's
// requests fall around the break.
void shape(std::span<std::int16_t> samples, std::int64_t first, std::int64_t unready,
           std::int32_t fade_length, std::int32_t& level) {
  const std::int32_t full = fade_length + 1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int64_t to_unready = unready - first - static_cast<std::int64_t>(i);
    if (level == full && to_unready > fade_length) continue;
    level = static_cast<std::int32_t>(std::min<std::int64_t>({level + 1, full, to_unready}));
    if (level == full) continue;
    const double gain = static_cast<double>(level) / static_cast<double>(full);
    samples[i] = static_cast<std::int16_t>(static_cast<double>(samples[i]) * gain);
  }
}

}  // namespace

std::int32_t fade_samples(std::int32_t sample_rate_hz) {
  return std::max(1, sample_rate_hz / fades_per_second);
}

Playout make_playout(std::int32_t sample_rate_hz) {
  Playout playout;
  playout.synth = make_speaker_state(sample_rate_hz);
  playout.level = fade_samples(sample_rate_hz) + 1;
  playout.tones.reserve(tone_list_reserve);
  return playout;
}

void add_tone(Playout& playout, const Tone& tone) {
  playout.tones.push_back(tone);
}

void silence_tones_at(Playout& playout, std::int64_t at) {
  std::erase_if(playout.tones, [&](const Tone& tone) { return tone.start_clock >= at; });
  for (Tone& tone : playout.tones)
    tone.end_clock = std::min(tone.end_clock, at);
}

void set_ready_clock(Playout& playout, std::int64_t ready_clock) {
  playout.ready_clock = std::max(playout.ready_clock, ready_clock);
}

std::int64_t first_unready_sample(const Playout& playout) {
  return sample_at_or_after_clock(playout.ready_clock, playout.synth.sample_rate_hz) -
         speaker_step_half_width_samples;
}

std::size_t fill_request(Playout& playout, std::span<std::int16_t> out) {
  const std::int64_t first = playout.synth.next_sample;
  const std::int64_t unready = first_unready_sample(playout);
  const std::int64_t ready = unready - first;
  const auto count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(ready, 0, static_cast<std::int64_t>(out.size())));
  const std::span<std::int16_t> rendered = out.first(count);
  render_speaker(playout.tones, playout.synth, rendered);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(), std::int16_t{0});

  shape(rendered, first, unready, fade_samples(playout.synth.sample_rate_hz), playout.level);
  // The sound breaks off here until the show has gone further, and then comes back from silence
  // (before the first sample, there is nothing to break off).
  if (count < out.size() && playout.synth.next_sample > 0) playout.level = 0;

  const std::int64_t keep_from =
      clock_of_sample(playout.synth.next_sample, playout.synth.sample_rate_hz) -
      keep_ended_tones_clocks;
  const auto first_kept =
      std::find_if(playout.tones.begin(), playout.tones.end(),
                   [&](const Tone& tone) { return tone.end_clock >= keep_from; });
  playout.tones.erase(playout.tones.begin(), first_kept);
  return count;
}

void break_sound(Playout& playout) {
  playout.level = 0;
}

std::int64_t rendered_until_clock(const Playout& playout) {
  return clock_of_sample(playout.synth.next_sample, playout.synth.sample_rate_hz);
}

}  // namespace lilypads::desktop
