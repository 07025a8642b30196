// Output files that appear whole or not at all: written to a temporary file beside the target
// and renamed over it only once everything is written, so a failure never leaves a partial file.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "platform/palette.h"
#include "platform/screen.h"

namespace lilypads {

class OutputFile {
 public:
  // Opens a temporary file beside path. On failure error() says why and stream() is null.
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile();

  std::FILE* stream() const { return stream_; }
  const std::string& temporary_path() const { return temporary_path_; }
  // Flushes, closes and renames the file into place. Returns false (error() says why) on failure.
  bool commit();
  // Why opening or committing failed, naming the file, e.g. "cannot write a.png: No such file
  // or directory".
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string temporary_path_;
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
  std::string error_;
};

// Writes pixels as a 320 x 200 indexed PNG in the 16-colour palette, one pixel per screen pixel.
// Returns an empty string on success, else the error.
std::string write_screen_png(const std::string& path, const Framebuffer& pixels);

// Writes an indexed PNG of width x height palette indices (row-major) in the 16-colour palette.
std::string write_indexed_png(const std::string& path, int width, int height,
                              std::span<const std::uint8_t> indices);

// Writes width x height row-major pixels as an 8-bit RGB PNG, e.g. a scaled picture of the screen.
// Returns an empty string on success, else the error.
std::string write_rgb_png(const std::string& path, int width, int height,
                          std::span<const Rgb> pixels);

// Writes mono 16-bit PCM as a WAV file. Returns an empty string on success, else the error.
std::string write_wav(const std::string& path, std::int32_t sample_rate_hz,
                      std::span<const std::int16_t> samples);

}  // namespace lilypads
