// The sound of a whole recorded run, program start to its end, as the recorder's WAV file and its
// video carry it: mono 16-bit PCM from the speaker synthesiser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/virtual/virtual_host.h"

namespace lilypads {

// How many samples the whole run, program start to its end, lasts.
std::size_t recording_sample_count(const virtual_host::Run& recording, std::int32_t sample_rate_hz);

// The whole run, program start to its end, as mono 16-bit PCM.
std::vector<std::int16_t> render_recording(const virtual_host::Run& recording,
                                           std::int32_t sample_rate_hz);

}  // namespace lilypads
