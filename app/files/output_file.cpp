#include "app/files/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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

// The signals that end the recorder which it can outlive long enough to remove its temporary
// files: an interrupt, a termination, a hang-up.
constexpr std::array<int, 3> ending_signals = {SIGINT, SIGTERM, SIGHUP};
// How many temporary files may be open at once: each output has one, and one more where its
// bytes are gathered for a writer by name; outputs are written one after another.
constexpr std::size_t removed_on_signal_slots = 8;

// The temporary files an ending signal removes before the process ends as the signal ends it.
// The handler touches only this table, through lock-free atomics and unlink(), as a signal
// handler may; a slot's path is written only while the slot is claimed, never while the handler
// may read it.
enum SlotState : int { slot_free, slot_claimed, slot_filled, slot_removing };
struct RemovedOnSignalSlot {
  std::atomic<int> state{slot_free};
  char path[PATH_MAX + 1] = {};
};
std::array<RemovedOnSignalSlot, removed_on_signal_slots> removed_on_signal;
// What each ending signal did before the handler took it over, in the order of ending_signals.
std::array<struct sigaction, ending_signals.size()> actions_before{};

extern "C" void remove_temporary_files_and_end(int signal) {
  for (RemovedOnSignalSlot& slot : removed_on_signal) {
    int filled = slot_filled;
    if (slot.state.compare_exchange_strong(filled, slot_removing)) ::unlink(slot.path);
  }
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    if (ending_signals[i] != signal) continue;
    const struct sigaction& before = actions_before[i];
    // Another handler was there first (another copy of this code, in the video module, or the
    // program's own): it ends the process in its turn.
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL) {
      before.sa_handler(signal);
      return;
    }
  }
  // As the signal would have ended the process: its status says the signal, as before.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  ::raise(signal);
}

// Takes over the ending signals once, leaving alone any the process was started to ignore (as
// nohup(1) does with a hang-up).
void handle_ending_signals() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_handler = remove_temporary_files_and_end;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : ending_signals)
      ::sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
      struct sigaction current = {};
      if (::sigaction(ending_signals[i], nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
      ::sigaction(ending_signals[i], &action, &actions_before[i]);
    }
    return true;
  }();
  (void)installed;
}

// Holds the ending signals off this thread while it lives, so that a temporary file is never
// made, renamed or forgotten between a signal's removal of the files and the process's end.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    ::sigemptyset(&held);
    for (const int signal : ending_signals)
      ::sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Puts path in a free slot; its index, or -1 when every slot is taken.
int remove_on_signal(const char* path) {
  if (std::strlen(path) > PATH_MAX) return -1;
  handle_ending_signals();
  for (std::size_t i = 0; i < removed_on_signal.size(); ++i) {
    RemovedOnSignalSlot& slot = removed_on_signal[i];
    int free = slot_free;
    if (!slot.state.compare_exchange_strong(free, slot_claimed)) continue;
    std::strcpy(slot.path, path);
    slot.state.store(slot_filled);
    return static_cast<int>(i);
  }
  return -1;
}

void keep_on_signal(int slot) {
  if (slot < 0) return;
  int filled = slot_filled;
  removed_on_signal[static_cast<std::size_t>(slot)].state.compare_exchange_strong(filled,
                                                                                  slot_free);
}

enum class Way { replace, write_through, refuse };

// Where an output's bytes go, decided from what its path names.
struct Destination {
  Way way;
  std::string replaced_path;       // Way::replace: the regular file, or missing path, renamed over
  std::optional<struct stat> old;  // Way::replace: the regular file there now, if any
  std::string refusal;             // Way::refuse: why
};

Destination destination_of(const std::string& path) {
  if (path == standard_output_path) return {Way::write_through, {}, {}, {}};
  struct stat named = {};
  // Nothing there yet, or a path that cannot be looked at: creating the temporary file beside it
  // makes the file or names the trouble.
  if (::lstat(path.c_str(), &named) != 0) return {Way::replace, path, {}, {}};
  std::string target = path;
  struct stat found = named;
  if (S_ISLNK(named.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      if (errno == ENOENT) {
        return {Way::refuse, {}, {}, "a symbolic link to nothing, which is not written through"};
      }
      return {Way::refuse, {}, {}, std::strerror(errno)};
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &found) != 0) return {Way::refuse, {}, {}, std::strerror(errno)};
  }
  if (S_ISREG(found.st_mode)) {
    // A file its user could not write is left as it is, as the shell's > leaves it, though the
    // directory would let it be replaced.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return {Way::refuse, {}, {}, std::strerror(errno)};
    return {Way::replace, target, found, {}};
  }
  if (S_ISDIR(found.st_mode)) return {Way::refuse, {}, {}, std::strerror(EISDIR)};
  return {Way::write_through, {}, {}, {}};
}

// Gives the file fd is open on the mode, owner and group of old, the file it will replace, as
// far as this process may: where it may not set the owner or the group, the file stays its own
// and loses any set-user-ID or set-group-ID bit, which would otherwise lend another's rights.
void take_on_mode_and_owner(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID);
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
      mode &= ~static_cast<mode_t>(S_ISGID);
  }
  ::fchmod(fd, mode);
}

// What names a file an output would replace or write to: its device and inode, and for a file
// not there yet, the name it would get in its directory. Nothing for a device or a FIFO, which
// any number of outputs may share, nor for what no output can be written to.
struct FileKey {
  dev_t device;
  ino_t inode;
  std::string name_in_directory;
  bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> file_key_of(const std::string& path) {
  struct stat found = {};
  if (path == standard_output_path) {
    if (::fstat(STDOUT_FILENO, &found) != 0 || !S_ISREG(found.st_mode)) return std::nullopt;
    return FileKey{found.st_dev, found.st_ino, {}};
  }
  if (::stat(path.c_str(), &found) == 0) {
    if (!S_ISREG(found.st_mode)) return std::nullopt;
    return FileKey{found.st_dev, found.st_ino, {}};
  }
  if (::lstat(path.c_str(), &found) == 0) return std::nullopt;  // a link to nothing
  const std::filesystem::path named(path);
  const std::string name = named.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string directory = named.has_parent_path() ? named.parent_path().string() : ".";
  if (::stat(directory.c_str(), &found) != 0) return std::nullopt;
  return FileKey{found.st_dev, found.st_ino, name};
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
    if (destination.old) {
      kept_mode_ = destination.old->st_mode;
      kept_owner_ = destination.old->st_uid;
      kept_group_ = destination.old->st_gid;
    }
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
  if (!committed_ && !temporary_path_.empty()) {
    const EndingSignalsHeld held;
    ::unlink(temporary_path_.c_str());
    keep_on_signal(signal_slot_);
  }
}

void OutputFile::fail(const std::string& why) {
  const std::string name = path_ == standard_output_path ? "standard output" : path_;
  error_ = "cannot write " + name + ": " + why;
}

bool OutputFile::open_temporary(const std::string& beside) {
  std::vector<char> name(beside.begin(), beside.end());
  name.insert(name.end(), temporary_suffix, temporary_suffix + std::strlen(temporary_suffix));
  name.push_back('\0');
  int fd = -1;
  {
    const EndingSignalsHeld held;
    fd = ::mkstemp(name.data());
    if (fd >= 0) signal_slot_ = remove_on_signal(name.data());
  }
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
  if (written && replacing) {
    if (kept_mode_ >= 0) {
      struct stat old = {};
      old.st_mode = static_cast<mode_t>(kept_mode_);
      old.st_uid = static_cast<uid_t>(kept_owner_);
      old.st_gid = static_cast<gid_t>(kept_group_);
      take_on_mode_and_owner(::fileno(stream_), old);
    } else {
      // mkstemp creates the file readable by its owner only; a new file gets the usual
      // permissions.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(::fileno(stream_), 0666 & ~mask);
    }
    written = ::fsync(::fileno(stream_)) == 0;
  }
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
  const EndingSignalsHeld held;
  if (replacing) {
    if (std::rename(temporary_path_.c_str(), replaced_path_.c_str()) != 0) {
      fail(std::strerror(errno));
      return false;
    }
  } else if (!temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
  }
  keep_on_signal(signal_slot_);
  committed_ = true;
  return true;
}

bool same_output_file(const std::string& a, const std::string& b) {
  const std::optional<FileKey> key = file_key_of(a);
  return key && key == file_key_of(b);
}

}  // namespace lilypads
