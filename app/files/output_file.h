// The recorder's output files. What a path names decides how its bytes get there:
// - a regular file, or nothing yet: a temporary file beside it, renamed over it only once
//   everything is written, so a failure never leaves a partial file;
// - a symbolic link: the same, done to the regular file it leads to, so the link stays;
// - a FIFO, a device (e.g. /dev/null), or "-" for standard output: written straight through.
// Nothing that is not a regular file is ever replaced. A directory, a link to one, and a link
// that leads nowhere (as cp(1) does, it is not written through) are refused, and so is a file
// its user could not write (as the shell's > would find it). A file replaced keeps its mode, and
// its owner and group as far as the process may set them.
// A signal that ends the process (an interrupt, a termination, a hang-up) while a temporary file
// is open removes it first; the process then ends as the signal ends it, and whatever the file
// would have replaced is as it was.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace lilypads {

// The name that writes to standard output.
inline constexpr const char* standard_output_path = "-";

// Whether outputs to a and b would land in one file, so that the later would replace the
// earlier: one regular file however it is reached (another spelling, ".." or a symbolic or a
// hard link; standard output where it is redirected to a file), or one name in one directory
// for a file not there yet. Devices and FIFOs, which any number of outputs may share, never do.
bool same_output_file(const std::string& a, const std::string& b);

// How the writer hands over the bytes.
enum class OutputAccess {
  stream,   // through stream()
  by_name,  // to the regular file file_name() names (a library that opens and seeks it itself)
};

class OutputFile {
 public:
  // Opens the way to path (a FIFO's open waits for its reader). On failure error() says why and
  // stream() is null. With OutputAccess::by_name the bytes for a FIFO, a device or standard
  // output are gathered in a temporary file in the temporary directory and copied through on
  // commit().
  explicit OutputFile(std::string path, OutputAccess access = OutputAccess::stream);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile();

  // Where to write with OutputAccess::stream; null if opening failed.
  std::FILE* stream() const { return stream_; }
  // Writes count bytes to stream(). On failure returns false, error() says why, and later
  // writes and commit() fail too.
  bool write(const void* bytes, std::size_t count);
  // With OutputAccess::by_name: the regular file to write (empty for OutputAccess::stream).
  const std::string& file_name() const { return file_name_; }
  // Delivers everything written: flushes and closes, then renames the temporary file into place
  // or copies it through. Returns false (error() says why) on failure, e.g. a full device.
  bool commit();
  // Why opening or committing failed, naming the file, e.g. "cannot write a.png: No such file
  // or directory".
  const std::string& error() const { return error_; }

 private:
  void fail(const std::string& why);
  bool open_temporary(const std::string& beside);
  bool copy_through();

  std::string path_;
  OutputAccess access_;
  std::string replaced_path_;   // the regular file renamed over, or empty when writing through
  std::string temporary_path_;  // the temporary file, or empty
  std::string file_name_;
  long kept_mode_ = -1;   // the replaced file's mode (on Windows, its attributes), or -1 if new
  long kept_owner_ = -1;  // the replaced file's owner and group, where there are such
  long kept_group_ = -1;
  int signal_slot_ = -1;            // where a signal finds the temporary file to remove, or -1
  std::size_t unsynced_bytes_ = 0;  // written since the disk was last set to work
  int through_fd_ = -1;             // the FIFO, device or standard output written through, or -1
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
  std::string error_;
};

}  // namespace lilypads
