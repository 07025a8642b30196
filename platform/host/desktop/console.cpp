#include "platform/host/desktop/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace lilypads {

namespace {

constexpr std::string_view key_prompt = "Hit any key to return to system";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads one key from the terminal without echo, after throwing away whatever was typed ahead.
void wait_for_one_key() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSAFLUSH discards pending input as it switches, so only a key pressed from now on counts.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
  char key = 0;
  [[maybe_unused]] const ssize_t got = ::read(STDIN_FILENO, &key, 1);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

void connect_standard_streams() {}

void write_failure_report_to_console(std::string_view report) {
  std::fflush(stdout);
  write_all(STDERR_FILENO, report);
  if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) {
    write_all(STDERR_FILENO, key_prompt);
    wait_for_one_key();
    write_all(STDERR_FILENO, "\r\n");
  }
}

}  // namespace lilypads
