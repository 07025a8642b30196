#include "app/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace lilypads {

namespace {

// How much a copy through to a FIFO, a device or standard output moves at a time.
constexpr std::size_t copy_block_bytes = std::size_t{1} << 20;
// How much is written to a file that will be renamed into place before its disk writes are
// started, rather than all left to the fsync at the end.
constexpr std::size_t writeback_block_bytes = std::size_t{1} << 20;
// The temporary file's name added to its target's: the target's directory holds it, so the
// rename stays on one file system.
constexpr const char* temporary_suffix = ".partial-XXXXXX";
// The name, in the temporary directory, of the file gathered for a writer by name whose target
// is written through.
constexpr const char* gathered_file_stem = "lilypads-record";

enum class Way { replace, write_through, refuse };

// Where an output's bytes go, decided from what its path names.
struct Destination {
  Way way;
  std::string replaced_path;  // Way::replace: the regular file, or missing path, renamed over
  std::string refusal;        // Way::refuse: why
};

Destination destination_of(const std::string& path) {
  if (path == standard_output_path) return {Way::write_through, {}, {}};
  struct stat named = {};
  // Nothing there yet, or a path that cannot be looked at: creating the temporary file beside it
  // makes the file or names the trouble.
  if (::lstat(path.c_str(), &named) != 0) return {Way::replace, path, {}};
  std::string target = path;
  struct stat found = named;
  if (S_ISLNK(named.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      if (errno == ENOENT) {
        return {Way::refuse, {}, "a symbolic link to nothing, which is not written through"};
      }
      return {Way::refuse, {}, std::strerror(errno)};
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &found) != 0) return {Way::refuse, {}, std::strerror(errno)};
  }
  if (S_ISREG(found.st_mode)) return {Way::replace, target, {}};
  if (S_ISDIR(found.st_mode)) return {Way::refuse, {}, std::strerror(EISDIR)};
  return {Way::write_through, {}, {}};
}

// Writes all of bytes to fd, through short writes and interruptions. False (errno says why) on
// failure.
bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

OutputFile::OutputFile(std::string path, OutputAccess access)
    : path_(std::move(path)), access_(access) {
  const Destination destination = destination_of(path_);
  if (destination.way == Way::refuse) {
    fail(destination.refusal);
    return;
  }
  if (destination.way == Way::replace) {
    replaced_path_ = destination.replaced_path;
    if (open_temporary(replaced_path_) && access_ == OutputAccess::by_name)
      file_name_ = temporary_path_;
    return;
  }
  through_fd_ = path_ == standard_output_path
                    ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                    : ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (through_fd_ < 0) {
    fail(std::strerror(errno));
    return;
  }
  if (access_ == OutputAccess::by_name) {
    std::error_code ignored;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(ignored);
    if (open_temporary((directory / gathered_file_stem).string())) file_name_ = temporary_path_;
    return;
  }
  stream_ = ::fdopen(through_fd_, "wb");
  if (stream_ == nullptr) {
    fail(std::strerror(errno));
    return;
  }
  through_fd_ = -1;  // the stream owns it now
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (through_fd_ >= 0) ::close(through_fd_);
  if (!committed_ && !temporary_path_.empty()) ::unlink(temporary_path_.c_str());
}

void OutputFile::fail(const std::string& why) {
  const std::string name = path_ == standard_output_path ? "standard output" : path_;
  error_ = "cannot write " + name + ": " + why;
}

bool OutputFile::open_temporary(const std::string& beside) {
  std::vector<char> name(beside.begin(), beside.end());
  name.insert(name.end(), temporary_suffix, temporary_suffix + std::strlen(temporary_suffix));
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    fail(std::strerror(errno));
    return false;
  }
  temporary_path_ = name.data();
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    fail(std::strerror(errno));
    ::close(fd);
    return false;
  }
  return true;
}

bool OutputFile::copy_through() {
  std::vector<char> block(copy_block_bytes);
  const int from = ::fileno(stream_);
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(from, block.data(), block.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(through_fd_, block.data(), static_cast<std::size_t>(got))) return false;
    offset += got;
  }
}

bool OutputFile::write(const void* bytes, std::size_t count) {
  if (stream_ == nullptr || !error_.empty()) return false;
  if (std::fwrite(bytes, 1, count, stream_) != count) {
    fail(std::strerror(errno != 0 ? errno : EIO));
    return false;
  }
  unsynced_bytes_ += count;
  if (!replaced_path_.empty() && unsynced_bytes_ >= writeback_block_bytes) {
    // Start the disk on what is written so far, so the fsync in commit() has only the tail to
    // wait for. Only a hint: its failure changes nothing.
    unsynced_bytes_ = 0;
    if (std::fflush(stream_) == 0)
      ::sync_file_range(::fileno(stream_), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

bool OutputFile::commit() {
  if (stream_ == nullptr || !error_.empty()) return false;
  const bool replacing = !replaced_path_.empty();
  errno = 0;
  bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  if (written && replacing) written = ::fsync(::fileno(stream_)) == 0;
  if (written && through_fd_ >= 0) written = copy_through();
  int why = errno;
  if (std::fclose(stream_) != 0 && written) {
    written = false;
    why = errno;
  }
  stream_ = nullptr;
  if (through_fd_ >= 0) {
    if (::close(through_fd_) != 0 && written) {
      written = false;
      why = errno;
    }
    through_fd_ = -1;
  }
  if (!written) {
    fail(std::strerror(why != 0 ? why : EIO));
    return false;
  }
  if (replacing) {
    // mkstemp creates the file readable by its owner only; give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary_path_.c_str(), 0666 & ~mask);
    if (std::rename(temporary_path_.c_str(), replaced_path_.c_str()) != 0) {
      fail(std::strerror(errno));
      return false;
    }
  } else if (!temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
  }
  committed_ = true;
  return true;
}

}  // namespace lilypads
