// The desktop host's render path: what the sound device's callback plays. It renders the tone
// timeline in order, sample after sample, however much the device asks for at once and however
// long it pauses between requests, so a steady device plays exactly the recorder's samples.
//
// The show runs ahead of the sound and tells how far the timeline is complete (the ready clock).
// A request that reaches past it is rendered only that far and filled up with silence; the
// sound then goes on where it stopped, so no tone is ever lost or played from a guess. Where the
// sound breaks off or comes back in the middle of a tone (that silence, or a new device taking
// over), it fades out or in over a few milliseconds instead of clicking: the last samples before
// the first unready one are always faded out, whichever request they fall in, and if the show
// goes on in time the sound dips there instead of breaking off.
//
// Pure: the sound host calls it under its lock, tests call it as a simulated device.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/speaker_synth.h"
#include "platform/timeline.h"

namespace lilypads::desktop {

struct Playout {
  SpeakerState synth;            // its next_sample is the next show sample to render
  std::vector<Tone> tones;       // the timeline from shortly before the render position on
  std::int64_t ready_clock = 0;  // every tone starting before this show clock is in tones
  // The sound's loudness in steps of a fade: 0 after a break, fade_samples + 1 at full. It
  // carries a fade on across requests shorter than a fade.
  std::int32_t level = 0;
  // The show sample the device's next sample stands for: behind synth.next_sample only after a
  // device took over at a place the sound had been rendered beyond further back than the
  // synthesiser can go, and silence then fills the difference.
  std::int64_t handed_sample = 0;
  // The synthesiser as it stood at the start of recent renders, oldest first, none more than a
  // few seconds back: a device that takes over where a lost one had been handed sound it never
  // played is given that sound again from one of these.
  std::vector<SpeakerState> past;
};

// A playout at sample 0 (program start) at sample_rate_hz.
Playout make_playout(std::int32_t sample_rate_hz);

// The timeline grows by tone (in timeline order), is silenced at clock at (every tone ends there
// at the latest, tones not started by then are gone), or is complete up to ready_clock (a clock
// before an earlier one is ignored).
void add_tone(Playout& playout, const Tone& tone);
void silence_tones_at(Playout& playout, std::int64_t at);
void set_ready_clock(Playout& playout, std::int64_t ready_clock);

// The first show sample that cannot be rendered yet: it is reached by tones not yet known.
std::int64_t first_unready_sample(const Playout& playout);

// Fills out (a device's request) with the next samples of the show, as far as they are ready,
// and the rest with silence. Returns how many show samples it rendered.
std::size_t fill_request(Playout& playout, std::span<std::int16_t> out);

// A new device takes over mid-show: the next samples fade in.
void break_sound(Playout& playout);

// No device plays: the synthesiser renders on unheard up to show sample until (as far as the
// timeline is ready), so that the samples a device later gets from there are the show's exact
// ones, and tones long over are let go.
void run_silently_to(Playout& playout, std::int64_t until);

// A new device takes over where the sound is now, show sample at, after a time without one: its
// first sample is the show's at that place, faded in, and the show's samples follow. Where the
// sound had been rendered beyond it for a device that went, it is rendered again from there
// (from up to a few seconds back; beyond that, silence is handed until the show gets there).
void rejoin_at(Playout& playout, std::int64_t at);

// The show clock of the first sample not yet handed to the device.
std::int64_t rendered_until_clock(const Playout& playout);

// How many samples a fade takes at sample_rate_hz: 5 ms, far shorter than a tone and long enough
// that the step it replaces has no click.
std::int32_t fade_samples(std::int32_t sample_rate_hz);

}  // namespace lilypads::desktop
