// Output files that appear whole or not at all: written to a temporary file beside the target
// and renamed over it only once everything is written, so a failure never leaves a partial file.
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace lilypads
