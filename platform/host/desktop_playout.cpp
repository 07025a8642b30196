#include "platform/host/desktop_playout.h"

#include <algorithm>

namespace lilypads::desktop {

namespace {

// The tone list keeps tones this long after they end, far beyond any band-limited edge's reach.
constexpr std::int64_t keep_ended_tones_clocks = timer_clock_hz;
// Room for the tones of several seconds of the show (a few hundred) without reallocating.
constexpr std::size_t tone_list_reserve = 1024;
constexpr std::int32_t fades_per_second = 200;

// Scales samples by a straight ramp from gain 1 at index -1 down to 0 at index size.
void fade_out(std::span<std::int16_t> samples) {
  const auto count = static_cast<double>(samples.size() + 1);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double gain = 1.0 - static_cast<double>(i + 1) / count;
    samples[i] = static_cast<std::int16_t>(static_cast<double>(samples[i]) * gain);
  }
}

// Scales the first samples by the fade-in's ramp, from gain 0 before the fade's first sample up
// to 1 after its last, going on from where the ramp stands.
void fade_in(std::span<std::int16_t> samples, std::int32_t length, std::int32_t& left) {
  const auto count = static_cast<double>(length + 1);
  for (std::size_t i = 0; i < samples.size() && left > 0; ++i, --left) {
    const double gain = static_cast<double>(length - left + 1) / count;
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
  const std::int64_t ready = first_unready_sample(playout) - playout.synth.next_sample;
  const auto count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(ready, 0, static_cast<std::int64_t>(out.size())));
  const std::span<std::int16_t> rendered = out.first(count);
  render_speaker(playout.tones, playout.synth, rendered);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(), std::int16_t{0});

  const std::int32_t fade_length = fade_samples(playout.synth.sample_rate_hz);
  fade_in(rendered, fade_length, playout.fade_in_left);
  if (count < out.size() && playout.synth.next_sample > 0) {
    // The sound breaks off here until the show has gone further (before the first sample, there
    // is nothing to break off).
    fade_out(rendered.last(std::min(count, static_cast<std::size_t>(fade_length))));
    playout.fade_in_left = fade_length;
  }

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
  playout.fade_in_left = fade_samples(playout.synth.sample_rate_hz);
}

std::int64_t rendered_until_clock(const Playout& playout) {
  return clock_of_sample(playout.synth.next_sample, playout.synth.sample_rate_hz);
}

}  // namespace lilypads::desktop
