// The console side of a failure report on Windows, where the desktop program is a windowed one:
// started from Explorer or a shortcut it has no console and no standard error at all, and the
// report is shown in a message box instead; with standard error redirected (a script's file or
// pipe) it goes there; at a console of its own it asks for a key as at a terminal.
#include "platform/host/desktop/console.h"

#include <conio.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace lilypads {

namespace {

constexpr std::string_view key_prompt = "Hit any key to return to system";
constexpr const wchar_t* message_box_title = L"LILYPADS";

// Whether handle leads anywhere: a windowed program's standard handles are null unless whoever
// started it handed some over.
bool is_open(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return is_open(handle) && GetConsoleMode(handle, &mode) != 0;
}

void write_all(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

// The report's text as UTF-16, its line breaks as they are, for a message box.
std::wstring wide(std::string_view text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

// The report without the blank lines around it, which a message box would show as space.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of("\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

void connect_standard_streams() {
  const bool has_output = is_open(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool has_error = is_open(GetStdHandle(STD_ERROR_HANDLE));
  if (has_output && has_error) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) return;
  if (!has_output) std::freopen("CONOUT$", "w", stdout);
  if (!has_error) std::freopen("CONOUT$", "w", stderr);
}

void write_failure_report_to_console(std::string_view report) {
  std::fflush(stdout);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!is_open(error)) {
    MessageBoxW(nullptr, wide(trimmed(report)).c_str(), message_box_title,
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return;
  }
  write_all(error, report);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (is_console(input) && is_console(error)) {
    write_all(error, key_prompt);
    // Only a key pressed from now on counts: what was typed ahead is thrown away.
    FlushConsoleInputBuffer(input);
    [[maybe_unused]] const int key = _getch();
    write_all(error, "\r\n");
  }
}

}  // namespace lilypads
