// The recorder's output files on Windows. Paths are UTF-8 as the recorder's arguments are, and
// go to Windows as UTF-16, so any name a user types works: backslashes or slashes, drive letters,
// UNC paths. What a path names decides how its bytes get there, as elsewhere:
// - a regular file, or nothing yet: a temporary file beside it, moved over it only once
//   everything is written, so a failure never leaves a partial file;
// - a symbolic link or a junction to a file: the same, done to the file it leads to;
// - a device (NUL, CON, a serial port) or a pipe, or "-" for standard output: written straight
//   through, in binary, so every byte arrives as it was written.
// A directory, a link that leads nowhere and a file its user could not write (read-only, or
// closed to them) are refused. A file replaced keeps its attributes. Paths longer than Windows'
// old limit of MAX_PATH go to Windows in their long form (\\?\C:\...), which has no such limit.
// windows.h first: the other Windows headers need its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/files/output_file.h"

namespace lilypads {

namespace {

constexpr std::size_t copy_block_bytes = std::size_t{1} << 20;
// The temporary file's name added to its target's: the target's directory holds it, so the
// move stays on one volume.
constexpr const wchar_t* temporary_infix = L".partial-";
constexpr const char* gathered_file_stem = "lilypads-record";
// How many names a temporary file tries before it gives up.
constexpr int temporary_name_tries = 100;

enum class Way { replace, write_through, refuse };

struct Destination {
  Way way;
  std::wstring replaced_path;  // Way::replace: the file, or missing path, moved over
  DWORD old_attributes = INVALID_FILE_ATTRIBUTES;  // Way::replace: the file there now, if any
  std::string refusal;                             // Way::refuse: why
};

std::wstring wide(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

std::string narrow(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length,
                      nullptr, nullptr);
  return result;
}

// The path as it stands with the working directory and the drive filled in, "." and ".." gone;
// empty on failure.
std::wstring full_path_of(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length + 1);
  }
}

// A UTF-8 path as Windows' file calls take it: as given where it stays within MAX_PATH (devices
// such as NUL keep their names), else as a full path in the long form, which Windows takes at
// any length whether or not long paths are switched on for the program.
std::wstring windows_name(const std::string& path) {
  const std::wstring given = wide(path);
  const std::wstring full = full_path_of(given);
  if (full.size() < MAX_PATH || full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)"))
    return given;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// Why a Windows call failed, in the words the recorder uses everywhere else ("No such file or
// directory"), or Windows' own where there are none.
std::string describe_windows_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::strerror(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::strerror(ENOSPC);
    case ERROR_WRITE_PROTECT:
      return std::strerror(EROFS);
    case ERROR_DIRECTORY:
      return std::strerror(EISDIR);
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
      return std::strerror(EPIPE);
    default:
      break;
  }
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == '.' || result.back() == ' '))
    result.pop_back();
  return result;
}

// The file a handle is open on, as a path Windows takes back ("\\?\C:\dir\file").
std::wstring final_path_of(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// Opens path as it stands, following links, to look at it: no access at all leaves the file as
// it is, and backup semantics open a directory too.
HANDLE open_to_look_at(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

Destination destination_of(const std::string& path) {
  if (path == standard_output_path) return {Way::write_through, {}, INVALID_FILE_ATTRIBUTES, {}};
  const std::wstring named = windows_name(path);
  const DWORD attributes = GetFileAttributesW(named.c_str());
  const bool is_link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const HANDLE found = open_to_look_at(named);
  if (found == INVALID_HANDLE_VALUE) {
    if (is_link) {
      return {Way::refuse,
              {},
              INVALID_FILE_ATTRIBUTES,
              "a symbolic link to nothing, which is not written through"};
    }
    // Nothing there yet, or a path that cannot be looked at: creating the temporary file beside
    // it makes the file or names the trouble.
    return {Way::replace, named, INVALID_FILE_ATTRIBUTES, {}};
  }
  Destination destination{Way::replace, named, INVALID_FILE_ATTRIBUTES, {}};
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(found) != FILE_TYPE_DISK) {
    destination.way = Way::write_through;
  } else if (GetFileInformationByHandle(found, &information) != 0 &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    destination = {Way::refuse, {}, INVALID_FILE_ATTRIBUTES, std::strerror(EISDIR)};
  } else {
    destination.old_attributes = information.dwFileAttributes;
    if (is_link) {
      destination.replaced_path = final_path_of(found);
      if (destination.replaced_path.empty()) {
        destination = {
            Way::refuse, {}, INVALID_FILE_ATTRIBUTES, describe_windows_error(GetLastError())};
      }
    }
    // A file its user could not write (read-only, or closed to them) is left as it is, as the
    // shell's > leaves it, though its folder would let it be replaced. Opened for writing and
    // closed again, it is not changed.
    if (destination.way == Way::replace &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      destination = {
          Way::refuse, {}, INVALID_FILE_ATTRIBUTES, describe_windows_error(ERROR_ACCESS_DENIED)};
    }
    const HANDLE writable = CreateFileW(named.c_str(), FILE_WRITE_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writable != INVALID_HANDLE_VALUE) {
      CloseHandle(writable);
    } else if (destination.way == Way::replace && GetLastError() == ERROR_ACCESS_DENIED) {
      destination = {
          Way::refuse, {}, INVALID_FILE_ATTRIBUTES, describe_windows_error(ERROR_ACCESS_DENIED)};
    }
  }
  CloseHandle(found);
  return destination;
}

// What names a file an output would replace or write to: its volume and file index, and for a
// file not there yet, the name it would get in its folder (Windows' names ignore case). Nothing
// for a device or a pipe, which any number of outputs may share.
struct FileKey {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  std::wstring name_in_folder;
  bool operator==(const FileKey& other) const {
    return volume == other.volume && index_high == other.index_high &&
           index_low == other.index_low &&
           CompareStringOrdinal(name_in_folder.c_str(), -1, other.name_in_folder.c_str(), -1,
                                TRUE) == CSTR_EQUAL;
  }
};

// The key of the file or folder handle is open on, if it is on a disk: a folder only if wanted.
std::optional<FileKey> file_key_of_handle(HANDLE handle, bool folder) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(handle, &information) == 0 ||
      ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder)
    return std::nullopt;
  return FileKey{
      information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow, {}};
}

std::optional<FileKey> file_key_of(const std::string& path) {
  if (path == standard_output_path)
    return file_key_of_handle(GetStdHandle(STD_OUTPUT_HANDLE), false);
  const std::wstring named = windows_name(path);
  HANDLE found = open_to_look_at(named);
  if (found != INVALID_HANDLE_VALUE) {
    std::optional<FileKey> key = file_key_of_handle(found, false);
    CloseHandle(found);
    return key;
  }
  if (GetFileAttributesW(named.c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
  const std::wstring full = full_path_of(named);
  const std::size_t name_at = full.find_last_of(L"\\/");
  if (name_at == std::wstring::npos || name_at + 1 == full.size()) return std::nullopt;
  found = open_to_look_at(full.substr(0, name_at + 1));
  if (found == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileKey> key = file_key_of_handle(found, true);
  CloseHandle(found);
  if (key) key->name_in_folder = full.substr(name_at + 1);
  return key;
}

// A C runtime descriptor for handle in binary mode, which then owns it; -1 on failure (the
// handle is closed).
int descriptor_of(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const unsigned int chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(count);
    const int wrote = _write(fd, bytes, chunk);
    if (wrote <= 0) return false;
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
    replaced_path_ = narrow(destination.replaced_path);
    if (destination.old_attributes != INVALID_FILE_ATTRIBUTES)
      kept_mode_ = static_cast<long>(destination.old_attributes);
    if (open_temporary(replaced_path_) && access_ == OutputAccess::by_name)
      file_name_ = temporary_path_;
    return;
  }
  if (path_ == standard_output_path) {
    std::fflush(stdout);
    through_fd_ = _dup(_fileno(stdout));
    if (through_fd_ < 0) {
      fail(std::strerror(errno));
      return;
    }
    _setmode(through_fd_, _O_BINARY);
  } else {
    const HANDLE device =
        CreateFileW(windows_name(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      fail(describe_windows_error(GetLastError()));
      return;
    }
    through_fd_ = descriptor_of(device);
    if (through_fd_ < 0) {
      fail(std::strerror(errno));
      return;
    }
  }
  if (access_ == OutputAccess::by_name) {
    std::error_code ignored;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(ignored);
    if (open_temporary(narrow((directory / gathered_file_stem).wstring())))
      file_name_ = temporary_path_;
    return;
  }
  stream_ = _fdopen(through_fd_, "wb");
  if (stream_ == nullptr) {
    fail(std::strerror(errno));
    return;
  }
  through_fd_ = -1;  // the stream owns it now
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (through_fd_ >= 0) _close(through_fd_);
  if (!committed_ && !temporary_path_.empty()) DeleteFileW(windows_name(temporary_path_).c_str());
}

void OutputFile::fail(const std::string& why) {
  const std::string name = path_ == standard_output_path ? "standard output" : path_;
  error_ = "cannot write " + name + ": " + why;
}

bool OutputFile::open_temporary(const std::string& beside) {
  const std::string stem = beside + narrow(temporary_infix);
  // A name no other file has: the process and a counter, then the time, tried until one is new.
  static unsigned counter = 0;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < temporary_name_tries && error == ERROR_FILE_EXISTS; ++attempt) {
    const std::string name = stem + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++counter) + "-" +
                             std::to_string(GetTickCount64() % 1'000'000);
    const HANDLE file =
        CreateFileW(windows_name(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      continue;
    }
    temporary_path_ = name;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_RDWR);
    if (fd < 0) {
      CloseHandle(file);
      fail(std::strerror(errno));
      return false;
    }
    stream_ = _fdopen(fd, "w+b");
    if (stream_ == nullptr) {
      fail(std::strerror(errno));
      _close(fd);
      return false;
    }
    return true;
  }
  fail(describe_windows_error(error));
  return false;
}

bool OutputFile::copy_through() {
  std::vector<char> block(copy_block_bytes);
  if (std::fseek(stream_, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), stream_);
    if (got == 0) return std::ferror(stream_) == 0;
    if (!write_all(through_fd_, block.data(), got)) return false;
  }
}

bool OutputFile::write(const void* bytes, std::size_t count) {
  if (stream_ == nullptr || !error_.empty()) return false;
  if (std::fwrite(bytes, 1, count, stream_) != count) {
    fail(std::strerror(errno != 0 ? errno : EIO));
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (stream_ == nullptr || !error_.empty()) return false;
  const bool replacing = !replaced_path_.empty();
  errno = 0;
  bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  if (written && replacing) written = _commit(_fileno(stream_)) == 0;
  if (written && through_fd_ >= 0) written = copy_through();
  int why = errno;
  if (std::fclose(stream_) != 0 && written) {
    written = false;
    why = errno;
  }
  stream_ = nullptr;
  if (through_fd_ >= 0) {
    if (_close(through_fd_) != 0 && written) {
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
    const std::wstring temporary = windows_name(temporary_path_);
    const std::wstring replaced = windows_name(replaced_path_);
    // The file moved into place takes on the attributes of the one it replaces.
    if (kept_mode_ >= 0) {
      constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM;
      const DWORD attributes = static_cast<DWORD>(kept_mode_) & kept_attributes;
      SetFileAttributesW(temporary.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
    }
    if (MoveFileExW(temporary.c_str(), replaced.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      fail(describe_windows_error(GetLastError()));
      return false;
    }
  } else if (!temporary_path_.empty()) {
    DeleteFileW(windows_name(temporary_path_).c_str());
  }
  committed_ = true;
  return true;
}

bool same_output_file(const std::string& a, const std::string& b) {
  const std::optional<FileKey> key = file_key_of(a);
  return key && key == file_key_of(b);
}

}  // namespace lilypads
