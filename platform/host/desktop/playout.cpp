#include "platform/host/desktop/playout.h"

#include <algorithm>
#include <array>

namespace lilypads::desktop {

namespace {

// The renderer's tone list keeps tones this long after they end, far beyond any band-limited
// edge's reach.
constexpr std::int64_t keep_ended_tones_clocks = timer_clock_hz;
// Room for the tones of several seconds of the show (a few hundred) without reallocating.
constexpr std::size_t tone_list_reserve = 1024;
constexpr std::int32_t fades_per_second = 200;
constexpr std::int64_t milliseconds_per_second = 1000;
// render_ahead does its rendering in blocks of this many samples.
constexpr std::size_t render_block_samples = 4096;

std::int64_t samples_in_ms(std::int64_t ms, std::int32_t sample_rate_hz) {
  return ms * sample_rate_hz / milliseconds_per_second;
}

// Shapes samples, handed from show sample first on, by the sound's loudness, in steps of a fade:
// after a break it rises a step a sample up to full (fade_length + 1), and ahead of stop, the
// first sample not rendered yet (where the sound may have to stop), it falls so that it is down
// to one step at the last sample before it. The sound never jumps by more than a step, however the
// device's requests fall around the break.
void shape(std::span<std::int16_t> samples, std::int64_t first, std::int64_t stop,
           std::int32_t fade_length, std::int32_t& level) {
  const std::int32_t full = fade_length + 1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int64_t to_stop = stop - first - static_cast<std::int64_t>(i);
    if (level == full && to_stop > fade_length) continue;
    level = static_cast<std::int32_t>(std::min<std::int64_t>({level + 1, full, to_stop}));
    if (level == full) continue;
    const double gain = static_cast<double>(level) / static_cast<double>(full);
    samples[i] = static_cast<std::int16_t>(static_cast<double>(samples[i]) * gain);
  }
}

void silence(std::span<std::int16_t> samples) {
  std::fill(samples.begin(), samples.end(), std::int16_t{0});
}

std::size_t slot_of(const Playout& playout, std::int64_t sample) {
  return static_cast<std::size_t>(sample % static_cast<std::int64_t>(playout.slots.size()));
}

// How the samples from show sample first on, count of them, lie in the slots: a stretch from
// slot on, and then, where they wrap round, one from the first slot.
struct SlotStretches {
  std::size_t slot = 0;
  std::size_t before_wrap = 0;
};
SlotStretches stretches_of(const Playout& playout, std::int64_t first, std::size_t count) {
  const std::size_t slot = slot_of(playout, first);
  return {slot, std::min(count, playout.slots.size() - slot)};
}

void write_slots(Playout& playout, std::int64_t first, std::span<const std::int16_t> samples) {
  const auto [slot, before_wrap] = stretches_of(playout, first, samples.size());
  const auto to = playout.slots.begin() + static_cast<std::ptrdiff_t>(slot);
  std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(before_wrap), to);
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(before_wrap), samples.end(),
            playout.slots.begin());
}

void read_slots(const Playout& playout, std::int64_t first, std::span<std::int16_t> out) {
  const auto [slot, before_wrap] = stretches_of(playout, first, out.size());
  const auto from = playout.slots.begin() + static_cast<std::ptrdiff_t>(slot);
  std::copy(from, from + static_cast<std::ptrdiff_t>(before_wrap), out.begin());
  std::copy(playout.slots.begin(),
            playout.slots.begin() + static_cast<std::ptrdiff_t>(out.size() - before_wrap),
            out.begin() + static_cast<std::ptrdiff_t>(before_wrap));
}

}  // namespace

std::int32_t fade_samples(std::int32_t sample_rate_hz) {
  return std::max(1, sample_rate_hz / fades_per_second);
}

Playout make_playout(std::int32_t sample_rate_hz) {
  Playout playout;
  playout.sample_rate_hz = sample_rate_hz;
  playout.level = fade_samples(sample_rate_hz) + 1;
  playout.slots.resize(static_cast<std::size_t>(
      samples_in_ms(render_ahead_ms + rewind_reach_ms, sample_rate_hz) + 1));
  return playout;
}

Renderer make_renderer(std::int32_t sample_rate_hz) {
  Renderer renderer;
  renderer.synth = make_speaker_state(sample_rate_hz);
  renderer.tones.reserve(tone_list_reserve);
  return renderer;
}

void load_timeline(Playout& playout, std::span<const Tone> tones) {
  if (playout.timeline_loaded) return;
  playout.timeline_loaded = true;
  playout.timeline.assign(tones.begin(), tones.end());
}

std::int64_t plan_render(Playout& playout, Renderer& renderer, std::int64_t sound_at,
                         std::int64_t max_samples) {
  if (!playout.timeline_loaded) return 0;
  if (!playout.timeline.empty()) {
    renderer.tones.insert(renderer.tones.end(), playout.timeline.begin(), playout.timeline.end());
    playout.timeline.clear();
    playout.timeline.shrink_to_fit();
  }
  const std::int64_t to = sound_at + samples_in_ms(render_ahead_ms, playout.sample_rate_hz);
  return std::clamp<std::int64_t>(to - playout.window_end, 0, max_samples);
}

void render_next(Renderer& renderer, std::span<std::int16_t> out) {
  render_speaker(renderer.tones, renderer.synth, out);
  const std::int64_t keep_from =
      clock_of_sample(renderer.synth.next_sample, renderer.synth.sample_rate_hz) -
      keep_ended_tones_clocks;
  const auto first_kept =
      std::find_if(renderer.tones.begin(), renderer.tones.end(),
                   [&](const Tone& tone) { return tone.end_clock >= keep_from; });
  renderer.tones.erase(renderer.tones.begin(), first_kept);
}

void store_rendered(Playout& playout, std::span<const std::int16_t> samples) {
  // Never more than the slots hold: only the latest of a longer stretch could stay.
  const std::size_t kept = std::min(samples.size(), playout.slots.size());
  playout.window_end += static_cast<std::int64_t>(samples.size() - kept);
  write_slots(playout, playout.window_end, samples.last(kept));
  playout.window_end += static_cast<std::int64_t>(kept);
  playout.window_begin = std::max(
      playout.window_begin, playout.window_end - static_cast<std::int64_t>(playout.slots.size()));
}

bool renderer_fallen_short(const Playout& playout) {
  const std::int64_t ahead = playout.window_end - playout.handed_sample;
  return ahead < samples_in_ms(render_ahead_ms, playout.sample_rate_hz) / 2 &&
         playout.timeline_loaded;
}

void render_ahead(Playout& playout, Renderer& renderer, std::int64_t sound_at) {
  std::array<std::int16_t, render_block_samples> block{};
  for (;;) {
    const std::int64_t count = plan_render(playout, renderer, sound_at, block.size());
    if (count == 0) return;
    const std::span<std::int16_t> rendered =
        std::span(block).first(static_cast<std::size_t>(count));
    render_next(renderer, rendered);
    store_rendered(playout, rendered);
  }
}

std::size_t fill_request(Playout& playout, std::span<std::int16_t> out) {
  // Silence first, up to where the rendered samples reach back to.
  const auto behind = static_cast<std::size_t>(std::clamp<std::int64_t>(
      playout.window_begin - playout.handed_sample, 0, static_cast<std::int64_t>(out.size())));
  silence(out.first(behind));
  playout.handed_sample += static_cast<std::int64_t>(behind);
  out = out.subspan(behind);
  if (out.empty()) return 0;

  // The sound can go as far as it is rendered: the renderer is far ahead of a device unless it
  // was kept from running, and then the sound fades out where it stops.
  const std::int64_t first = playout.handed_sample;
  const std::int64_t stop = playout.window_end;
  const auto count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(stop - first, 0, static_cast<std::int64_t>(out.size())));
  read_slots(playout, first, out.first(count));
  silence(out.subspan(count));
  shape(out.first(count), first, stop, fade_samples(playout.sample_rate_hz), playout.level);
  // The sound breaks off here until it can go further, and then comes back from silence (before
  // the first sample, there is nothing to break off).
  if (count < out.size() && first + static_cast<std::int64_t>(count) > 0) playout.level = 0;
  playout.handed_sample += static_cast<std::int64_t>(count);
  return count;
}

void break_sound(Playout& playout) {
  playout.level = 0;
}

void rejoin_at(Playout& playout, std::int64_t at) {
  playout.handed_sample = at;
  break_sound(playout);
}

std::int64_t rendered_until_clock(const Playout& playout) {
  return clock_of_sample(playout.handed_sample, playout.sample_rate_hz);
}

}  // namespace lilypads::desktop
