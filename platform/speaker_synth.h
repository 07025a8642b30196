// The PC speaker synthesiser: renders a tone timeline (timeline.h) to 16-bit PCM at any sample
// rate. One synthesiser serves both the desktop sound card and the recorder's WAV file.
//
// The speaker is a square wave at timer_clock_hz / timer_divisor(frequency) Hz, silent (level 0)
// during rests and after the timeline ends. It is band-limited as it is generated (edges placed
// at their exact sub-sample positions), then shaped like a small speaker: a DC blocker and a
// gentle low-pass.
#pragma once

#include <cstdint>
#include <span>

#include "platform/timeline.h"

namespace lilypads {

// Everything that carries over from one block of samples to the next.
struct SpeakerState {
  std::int32_t sample_rate_hz = 48'000;
  std::int64_t next_sample = 0;  // the sample the next render_speaker call writes first
  double dc_blocker_in = 0.0;
  double dc_blocker_out = 0.0;
  double low_pass_1 = 0.0;
  double low_pass_2 = 0.0;
};

// A synthesiser about to render sample 0 (program start) at sample_rate_hz.
SpeakerState make_speaker_state(std::int32_t sample_rate_hz);

// Renders the next out.size() samples (from state.next_sample on) of the sound of tones, and
// advances state. tones must be in timeline order and must not overlap; tones that end before
// the block are ignored. Rendering a stretch in one call or in blocks of any sizes gives the same
// samples, provided every tone that sounds near a block was already in tones when it was
// rendered.
void render_speaker(std::span<const Tone> tones, SpeakerState& state,
                    std::span<std::int16_t> out);

}  // namespace lilypads
