/*
 * Collects output in a temporary file that takes the target's name at the end. The constructor
 * opens the stream, the caller writes to it directly, and commit() works once, since it closes the
 * stream whatever the outcome.
 */
#include "app/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lilypads {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  std::vector<char> name(path_.begin(), path_.end());
  const std::string suffix = ".partial-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  // mkstemp overwrites the six X's in place, so it needs a writable, terminated buffer.
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    return;
  }
  // Set before fdopen, so the destructor removes the file even if that fails.
  temporary_path_ = name.data();
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    ::close(fd);
  }
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_ && !temporary_path_.empty()) ::unlink(temporary_path_.c_str());
}

bool OutputFile::commit() {
  if (stream_ == nullptr) return false;
  // fsync comes before the rename, lest a crash leave the target's name on missing data.
  const bool written =
      std::fflush(stream_) == 0 && !std::ferror(stream_) && ::fsync(::fileno(stream_)) == 0;
  // fclose may change errno.
  const int saved_errno = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed) {
    error_ = "cannot write " + path_ + ": " + std::strerror(written ? errno : saved_errno);
    return false;
  }
  // mkstemp creates the file readable by its owner only; give it the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary_path_.c_str(), 0666 & ~mask);
  if (std::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace lilypads
