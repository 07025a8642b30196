// lilypads-record on Windows: the show on a virtual clock, written to files. The arguments are
// taken as Windows holds them, in UTF-16, and handed on as UTF-8, so a path with any letters in
// it reaches the files as typed; standard output is binary, so a file written to it ("-") has
// the bytes it has anywhere else.
// windows.h first: the other Windows headers need its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/record/recorder.h"
#include "platform/rounding.h"

namespace {

std::string narrow(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.pop_back();  // the terminating NUL
  return result;
}

std::vector<std::string> arguments_after_the_program() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace

int main() {
  // The run itself rounds to nearest in any case; so do the sound and the pictures made from it.
  lilypads::set_round_to_nearest();
  _setmode(_fileno(stdout), _O_BINARY);
  // The messages are UTF-8, as the paths they name are.
  SetConsoleOutputCP(CP_UTF8);
  return lilypads::run_recorder(arguments_after_the_program());
}
