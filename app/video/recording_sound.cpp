/*
 * Turns a run's tones into samples: the run's end clock, not its last tone, sets the buffer's
 * length, then the speaker synthesiser fills it from a state made anew for each call at the same
 * sample rate.
 */
#include "app/video/recording_sound.h"

#include "platform/speaker_synth.h"

namespace lilypads {

std::size_t recording_sample_count(const virtual_host::Run& recording,
                                   std::int32_t sample_rate_hz) {
  return static_cast<std::size_t>(sample_at_or_after_clock(recording.end_clock, sample_rate_hz));
}

std::vector<std::int16_t> render_recording(const virtual_host::Run& recording,
                                           std::int32_t sample_rate_hz) {
  std::vector<std::int16_t> samples(recording_sample_count(recording, sample_rate_hz));
  SpeakerState state = make_speaker_state(sample_rate_hz);
  render_speaker(recording.tones, state, samples);
  return samples;
}

}  // namespace lilypads
