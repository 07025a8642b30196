// The desktop host's render path: what the sound device's callback plays. A renderer renders the
// run's tone timeline in order, ahead of the device, into a window of rendered samples; the
// device's requests only take samples from that window, however much they ask for at once and
// however long they pause between requests, so a steady device plays exactly the recorder's
// samples and the callback that serves it never renders.
//
// The whole timeline is known before the sound starts (the run was prepared), so a request is
// short of samples only where the renderer has not got to yet: it is served that far and filled
// up with silence, and the sound then goes on where it stopped, so no tone is ever lost. Where the
// sound breaks off or comes back in the middle of a tone (that silence, a server that ran dry, or
// a new device taking over), it fades out or in over a few milliseconds instead of clicking: the
// last samples before the first not rendered yet, as things stand when they are handed over, are
// always faded out, whichever request they fall in, and if the renderer goes on in time the sound
// dips there instead of breaking off. The rendered samples themselves are never shaped, so a
// renderer that is only just ahead fades nothing once it has rendered on before the device gets
// there.
//
// Three parties use it: the host (it hands the timeline over), the renderer, and the device.
// Renderer is the renderer's alone; Playout is shared, and the sound host guards it with a lock
// that every call here holds only for a few microseconds: the renderer renders between
// plan_render and store_rendered without it. Pure: tests call it as a simulated host and device.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/speaker_synth.h"
#include "platform/timeline.h"

namespace lilypads::desktop {

struct Playout {
  std::int32_t sample_rate_hz = 0;
  // The host's: whether the timeline has been handed over, and its tones, until the renderer
  // takes them.
  bool timeline_loaded = false;
  std::vector<Tone> timeline;
  // The rendered samples: show samples window_begin up to window_end, sample s in
  // slots[s % slots.size()]. The renderer renders on from window_end.
  std::vector<std::int16_t> slots;
  std::int64_t window_begin = 0;
  std::int64_t window_end = 0;
  // The device's: the show sample its next sample stands for, and the sound's loudness in steps of
  // a fade: 0 after a break, fade_samples + 1 at full. It carries a fade on across requests shorter
  // than a fade.
  std::int64_t handed_sample = 0;
  std::int32_t level = 0;
};

// The renderer's own: the synthesiser, whose next_sample is window_end, and the timeline from
// shortly before it on.
struct Renderer {
  SpeakerState synth;
  std::vector<Tone> tones;
};

// How far ahead of where the sound is the renderer renders: more than a sound server asks for at
// once (a null sink asks for a second or two) and than the renderer's thread may be kept from
// running (a third of a second while it asks a frozen server for its latency).
inline constexpr std::int64_t render_ahead_ms = 2500;
// How far back from where it was handed to a device the sound can be handed again: more than a
// sound server's buffer holds, for a device that takes over from one that went.
inline constexpr std::int64_t rewind_reach_ms = 2500;

// A playout and its renderer at sample 0 (program start) at sample_rate_hz, with room for
// render_ahead_ms and rewind_reach_ms of rendered samples.
Playout make_playout(std::int32_t sample_rate_hz);
Renderer make_renderer(std::int32_t sample_rate_hz);

// The host: the whole timeline, its tones in timeline order, each cut where the speaker was
// silenced. Nothing is rendered before it comes; a second call is ignored.
void load_timeline(Playout& playout, std::span<const Tone> tones);

// The renderer, with the lock: takes the timeline if it has come, and gives how many samples to
// render next, from window_end on: up to render_ahead_ms past show sample sound_at (where the
// sound is: what the device has been handed, or where the clock is when no device plays), and at
// most max_samples. 0: nothing to render now (or no timeline yet).
std::int64_t plan_render(Playout& playout, Renderer& renderer, std::int64_t sound_at,
                         std::int64_t max_samples);
// The renderer, without the lock: renders the next out.size() samples (as planned), and lets go
// of tones long over.
void render_next(Renderer& renderer, std::span<std::int16_t> out);
// The renderer, with the lock: the samples it rendered, from window_end on, join the window; the
// oldest make room for them.
void store_rendered(Playout& playout, std::span<const std::int16_t> samples);
// Whether the renderer has fallen short of half of render_ahead_ms ahead of what the device has
// been handed, the timeline having come: it is to be woken.
bool renderer_fallen_short(const Playout& playout);
// All three, for a caller that holds nothing else: renders as far as plan_render allows.
void render_ahead(Playout& playout, Renderer& renderer, std::int64_t sound_at);

// The device: fills out (its request) with the next samples of the show, as far as they are
// rendered, and the rest with silence. Returns how many show samples it handed over.
std::size_t fill_request(Playout& playout, std::span<std::int16_t> out);

// The sound breaks off here (a new device takes over, or the device's server ran dry): the next
// samples fade in.
void break_sound(Playout& playout);

// A device takes over where the sound is now, show sample at, after a time without one: its first
// sample is the show's at that place, faded in, and the show's samples follow. Where at is
// further back than the rendered samples reach (rewind_reach_ms), silence is handed until the
// show gets to them.
void rejoin_at(Playout& playout, std::int64_t at);

// The show clock of the first sample not yet handed to the device.
std::int64_t rendered_until_clock(const Playout& playout);

// How many samples a fade takes at sample_rate_hz: 5 ms, far shorter than a tone and long enough
// that the step it replaces has no click.
std::int32_t fade_samples(std::int32_t sample_rate_hz);

}  // namespace lilypads::desktop
