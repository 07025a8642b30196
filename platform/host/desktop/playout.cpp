#include "platform/host/desktop/playout.h"

#include <algorithm>
#include <array>

namespace lilypads::desktop {

namespace {

// The tone list keeps tones this long after they end, far beyond any band-limited edge's reach.
constexpr std::int64_t keep_ended_tones_clocks = timer_clock_hz;
// Room for the tones of several seconds of the show (a few hundred) without reallocating.
constexpr std::size_t tone_list_reserve = 1024;
constexpr std::int32_t fades_per_second = 200;
// The unheard samples rendered without a device go through a buffer of this many at a time.
constexpr std::size_t silent_block_samples = 1024;
// How far back the sound can be rendered again: more than a sound server's buffer holds.
constexpr std::int64_t rewind_reach_clocks = 2 * timer_clock_hz;
// Synthesiser states kept for going back, one for each recent render; renders come at least
// tens of times a second from a device and ten times a second without one.
constexpr std::size_t past_states_kept = 64;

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

std::int64_t clock_of_next(const SpeakerState& synth) {
  return clock_of_sample(synth.next_sample, synth.sample_rate_hz);
}

// Keeps the synthesiser's state before a render, and lets go of states too far back.
void remember_state(Playout& playout) {
  std::vector<SpeakerState>& past = playout.past;
  const std::int64_t reach_from = clock_of_next(playout.synth) - rewind_reach_clocks;
  const auto first_kept = std::find_if(past.begin(), past.end(), [&](const SpeakerState& state) {
    return clock_of_next(state) >= reach_from;
  });
  past.erase(past.begin(), first_kept);
  if (!past.empty() && past.back().next_sample == playout.synth.next_sample) return;
  if (past.size() == past_states_kept) past.erase(past.begin());
  past.push_back(playout.synth);
}

// Lets go of tones that ended long before the render position, or before the oldest state the
// sound may be rendered again from.
void forget_ended_tones(Playout& playout) {
  std::int64_t keep_from = clock_of_next(playout.synth) - keep_ended_tones_clocks;
  if (!playout.past.empty())
    keep_from = std::min(keep_from, clock_of_next(playout.past.front()) - clocks_per_tone_period);
  const auto first_kept =
      std::find_if(playout.tones.begin(), playout.tones.end(),
                   [&](const Tone& tone) { return tone.end_clock >= keep_from; });
  playout.tones.erase(playout.tones.begin(), first_kept);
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
  playout.past.reserve(past_states_kept);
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
  // Silence first, up to where the show has already been rendered.
  const auto behind = static_cast<std::size_t>(std::clamp<std::int64_t>(
      playout.synth.next_sample - playout.handed_sample, 0, static_cast<std::int64_t>(out.size())));
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(behind), std::int16_t{0});
  playout.handed_sample += static_cast<std::int64_t>(behind);
  out = out.subspan(behind);
  if (out.empty()) return 0;

  const std::int64_t first = playout.synth.next_sample;
  const std::int64_t unready = first_unready_sample(playout);
  const std::int64_t ready = unready - first;
  const auto count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(ready, 0, static_cast<std::int64_t>(out.size())));
  const std::span<std::int16_t> rendered = out.first(count);
  if (count > 0) remember_state(playout);
  render_speaker(playout.tones, playout.synth, rendered);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(), std::int16_t{0});

  shape(rendered, first, unready, fade_samples(playout.synth.sample_rate_hz), playout.level);
  // The sound breaks off here until the show has gone further, and then comes back from silence
  // (before the first sample, there is nothing to break off).
  if (count < out.size() && playout.synth.next_sample > 0) playout.level = 0;
  playout.handed_sample = playout.synth.next_sample;
  forget_ended_tones(playout);
  return count;
}

void break_sound(Playout& playout) {
  playout.level = 0;
}

void run_silently_to(Playout& playout, std::int64_t until) {
  std::array<std::int16_t, silent_block_samples> scratch{};
  const std::int64_t to = std::min(until, first_unready_sample(playout));
  if (playout.synth.next_sample < to) remember_state(playout);
  while (playout.synth.next_sample < to) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
        to - playout.synth.next_sample, static_cast<std::int64_t>(scratch.size())));
    render_speaker(playout.tones, playout.synth, std::span(scratch).first(count));
  }
  playout.handed_sample = std::max(playout.handed_sample, playout.synth.next_sample);
  forget_ended_tones(playout);
}

void rejoin_at(Playout& playout, std::int64_t at) {
  if (at < playout.synth.next_sample) {
    // Rendered for a device that never played it: from the latest state at or before at.
    const auto later =
        std::find_if(playout.past.begin(), playout.past.end(),
                     [&](const SpeakerState& state) { return state.next_sample > at; });
    if (later != playout.past.begin()) {
      playout.synth = *(later - 1);
      playout.past.erase(later, playout.past.end());
    }
  }
  run_silently_to(playout, at);
  // Where the timeline was not ready as far as at, the sound starts from where it is ready.
  playout.handed_sample = std::min(at, playout.synth.next_sample);
  break_sound(playout);
}

std::int64_t rendered_until_clock(const Playout& playout) {
  return clock_of_sample(playout.handed_sample, playout.synth.sample_rate_hz);
}

}  // namespace lilypads::desktop
