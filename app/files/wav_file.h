// The recorder's sound as a WAV file, written whole or not at all (see output_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace lilypads {

// Fills a block with the next samples of the sound, in order.
using SampleSource = std::function<void(std::span<std::int16_t> block)>;

// Writes sample_count samples of mono 16-bit PCM as a WAV file, asking next_samples for them a
// block at a time, so a long sound is written (and on its way to the disk) while it is still
// being made. Returns an empty string on success, else the error.
std::string write_wav(const std::string& path, std::int32_t sample_rate_hz,
                      std::size_t sample_count, const SampleSource& next_samples);

}  // namespace lilypads
