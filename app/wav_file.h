// The recorder's sound as a WAV file, written whole or not at all (see output_file.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lilypads {

// Writes mono 16-bit PCM as a WAV file. Returns an empty string on success, else the error.
std::string write_wav(const std::string& path, std::int32_t sample_rate_hz,
                      std::span<const std::int16_t> samples);

}  // namespace lilypads
