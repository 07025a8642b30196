// The PC speaker synthesiser: renders a tone timeline (timeline.h) to 16-bit PCM at any sample
// rate. One synthesiser serves both the desktop sound card and the recorder's WAV file.
//
// The speaker is a square wave at timer_clock_hz / timer_divisor(frequency) Hz, as the interval
// timer makes it: high (+1) for (divisor + 1) / 2 clocks, then low (-1) for divisor / 2 clocks,
// starting high at the tone's start, so every edge falls on a whole clock. It is silent (level 0)
// during rests, between tones and after the timeline ends, so starting or stopping a tone causes
// no DC thump.
//
// The wave is band-limited as it is generated: every edge is placed at its exact sub-sample
// position with a band-limited step (a Kaiser-windowed sinc, integrated, tabled at 64 phases per
// sample and interpolated), so aliases stay more than 60 dB below the tone. It is then shaped
// like a small speaker: a one-pole DC blocker at 20 Hz and a two-pole Butterworth low-pass at
// 5 kHz. The song's peaks, on its lowest notes, come to about -12 dBFS (a steady 1 kHz tone
// peaks near -16 dBFS). Samples are rounded to nearest and clamped to full scale.
#pragma once

#include <cstdint>
#include <span>

#include "platform/timeline.h"

namespace lilypads {

// How many samples an edge's band-limited step reaches on either side of it. A sample depends on
// the tones up to this many samples after it, so tones must be known that far ahead.
inline constexpr std::int32_t speaker_step_half_width_samples = 16;

// The rate the show's sound is made at, wherever it goes: the desktop's sound device (which
// converts it if it plays another), the recorder's WAV file and its video. So a device at this
// rate plays the recorder's samples.
inline constexpr std::int32_t show_sample_rate_hz = 48'000;

// Everything that carries over from one block of samples to the next.
struct SpeakerState {
  std::int32_t sample_rate_hz = show_sample_rate_hz;
  std::int64_t next_sample = 0;  // the sample the next render_speaker call writes first
  double dc_blocker_in = 0.0;    // the DC blocker's previous input
  double dc_blocker_out = 0.0;   // the DC blocker's previous output
  double low_pass_in_1 = 0.0;    // the low-pass's last two inputs, latest first
  double low_pass_in_2 = 0.0;
  double low_pass_out_1 = 0.0;  // its last two outputs, in 16-bit steps, latest first
  double low_pass_out_2 = 0.0;
};

// A synthesiser about to render sample 0 (program start) at sample_rate_hz, which must be
// positive. Also builds the shared step table, so the first render (perhaps on an audio thread)
// does not.
SpeakerState make_speaker_state(std::int32_t sample_rate_hz);

// Renders the next out.size() samples (from state.next_sample on) of the sound of tones, and
// advances state. tones must be in timeline order and must not overlap; tones that end before
// the block are ignored. Rendering a stretch in one call or in blocks of any sizes gives the same
// samples, bit for bit, provided every tone that sounds within speaker_step_half_width_samples
// of a block was already in tones when it was rendered. Allocates nothing (it uses about 13 KB
// of stack), so it may run on an audio thread.
void render_speaker(std::span<const Tone> tones, SpeakerState& state, std::span<std::int16_t> out);

}  // namespace lilypads
