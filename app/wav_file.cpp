/*
 * Writes a 44-byte RIFF header, then the samples, into an OutputFile that is committed only after
 * the last sample.
 */
#include "app/wav_file.h"

#include <array>
#include <cstring>

#include "app/output_file.h"

namespace lilypads {

namespace {

constexpr std::uint16_t wav_format_pcm = 1;
constexpr std::uint16_t bits_per_sample = 16;
constexpr std::uint16_t channel_count = 1;
// 4 bytes for WAVE, 24 for the fmt chunk and 8 for the data chunk's tag and size.
constexpr std::uint32_t header_bytes_after_riff_size = 36;

// RIFF wants the low byte first, whatever the machine's own order: 0x1234 goes out as 34 12.
void put_u16(std::FILE* f, std::uint16_t v) {
  const std::array<unsigned char, 2> bytes{static_cast<unsigned char>(v & 0xFF),
                                           static_cast<unsigned char>(v >> 8)};
  std::fwrite(bytes.data(), 1, bytes.size(), f);
}

void put_u32(std::FILE* f, std::uint32_t v) {
  put_u16(f, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(f, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::string write_wav(const std::string& path, std::int32_t sample_rate_hz,
                      std::span<const std::int16_t> samples) {
  OutputFile file(path);
  std::FILE* f = file.stream();
  if (f == nullptr) return file.error();
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
  const auto rate = static_cast<std::uint32_t>(sample_rate_hz);
  std::fwrite("RIFF", 1, 4, f);
  put_u32(f, header_bytes_after_riff_size + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  // Length of the fmt fields that follow: 2 + 2 + 4 + 4 + 2 + 2.
  put_u32(f, 16);
  put_u16(f, wav_format_pcm);
  put_u16(f, channel_count);
  put_u32(f, rate);
  // Bytes per second: 48000 Hz gives 48000 * 1 * 16 / 8 = 96000.
  put_u32(f, rate * channel_count * bits_per_sample / 8);
  put_u16(f, static_cast<std::uint16_t>(channel_count * bits_per_sample / 8));
  put_u16(f, bits_per_sample);
  std::fwrite("data", 1, 4, f);
  put_u32(f, data_bytes);
  // The cast keeps a negative sample's bits: -2 becomes 0xFFFE.
  for (const std::int16_t sample : samples)
    put_u16(f, static_cast<std::uint16_t>(sample));
  return file.commit() ? std::string{} : file.error();
}

}  // namespace lilypads
