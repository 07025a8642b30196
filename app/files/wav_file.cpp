#include "app/files/wav_file.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <vector>

#include "app/files/output_file.h"

namespace lilypads {

namespace {

constexpr std::uint16_t wav_format_pcm = 1;
constexpr std::uint16_t bits_per_sample = 16;
constexpr std::uint16_t channel_count = 1;
constexpr std::uint16_t bytes_per_sample = bits_per_sample / 8;
static_assert(bytes_per_sample == sizeof(std::int16_t), "a sample in memory is one in the file");
constexpr std::uint32_t format_chunk_bytes = 16;
constexpr std::size_t header_bytes = 44;
// The RIFF size counts what follows the tag and the size itself.
constexpr std::uint32_t header_bytes_after_riff_size = header_bytes - 8;
// Samples made and written at a time: a quarter of a megabyte, large enough that each write costs
// little, small enough that the disk is busy with the first blocks while the last are made.
constexpr std::size_t block_samples = std::size_t{1} << 17;

// Little-endian fields laid into a byte buffer.
void put_u16(std::vector<unsigned char>& bytes, std::uint16_t v) {
  bytes.push_back(static_cast<unsigned char>(v & 0xFF));
  bytes.push_back(static_cast<unsigned char>(v >> 8));
}

void put_u32(std::vector<unsigned char>& bytes, std::uint32_t v) {
  put_u16(bytes, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(bytes, static_cast<std::uint16_t>(v >> 16));
}

void put_tag(std::vector<unsigned char>& bytes, const char (&tag)[5]) {
  bytes.insert(bytes.end(), tag, tag + 4);
}

std::vector<unsigned char> wav_header(std::uint32_t sample_rate_hz, std::uint32_t data_bytes) {
  std::vector<unsigned char> header;
  header.reserve(header_bytes);
  put_tag(header, "RIFF");
  put_u32(header, header_bytes_after_riff_size + data_bytes);
  put_tag(header, "WAVE");
  put_tag(header, "fmt ");
  put_u32(header, format_chunk_bytes);
  put_u16(header, wav_format_pcm);
  put_u16(header, channel_count);
  put_u32(header, sample_rate_hz);
  put_u32(header, sample_rate_hz * channel_count * bytes_per_sample);
  put_u16(header, static_cast<std::uint16_t>(channel_count * bytes_per_sample));
  put_u16(header, bits_per_sample);
  put_tag(header, "data");
  put_u32(header, data_bytes);
  return header;
}

}  // namespace

std::string write_wav(const std::string& path, std::int32_t sample_rate_hz,
                      std::size_t sample_count, const SampleSource& next_samples) {
  OutputFile file(path);
  if (file.stream() == nullptr) return file.error();
  const auto data_bytes = static_cast<std::uint32_t>(sample_count * bytes_per_sample);
  const std::vector<unsigned char> header =
      wav_header(static_cast<std::uint32_t>(sample_rate_hz), data_bytes);
  if (!file.write(header.data(), header.size())) return file.error();
  std::vector<std::int16_t> samples(std::min(block_samples, sample_count));
  std::vector<unsigned char> bytes;
  for (std::size_t first = 0; first < sample_count; first += block_samples) {
    const std::span block = std::span(samples).first(std::min(block_samples, sample_count - first));
    next_samples(block);
    if constexpr (std::endian::native == std::endian::little) {
      // The samples in memory are already the file's bytes.
      if (!file.write(block.data(), block.size_bytes())) return file.error();
    } else {
      bytes.resize(block.size_bytes());
      for (std::size_t i = 0; i < block.size(); ++i) {
        const auto sample = static_cast<std::uint16_t>(block[i]);
        bytes[2 * i] = static_cast<unsigned char>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(sample >> 8);
      }
      if (!file.write(bytes.data(), bytes.size())) return file.error();
    }
  }
  return file.commit() ? std::string{} : file.error();
}

}  // namespace lilypads
