// The failure report as a user at a terminal sees it, and as a script sees it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/host/desktop/console.h"

namespace lilypads {
namespace {

constexpr std::string_view report = "\r\nOverflow in module LILYPADS at address 0012:0005\r\n";
constexpr std::string_view prompt = "Hit any key to return to system";

// Reads what is available on fd within timeout_ms.
std::string read_some(int fd, int timeout_ms) {
  std::string text;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(ConsoleReport, WithoutATerminalOnlyTheReportIsWritten) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    write_failure_report_to_console(report);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  const std::string written = read_some(pipe_fds[0], 5000);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  EXPECT_EQ(written, report);
}

TEST(ConsoleReport, AtATerminalItWaitsForOneNewKeyWithoutEcho) {
  int go[2];  // the child reports only once the key typed ahead has reached its terminal
  ASSERT_EQ(::pipe(go), 0);
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    char ready = 0;
    if (::read(go[0], &ready, 1) != 1) ::_exit(2);
    write_failure_report_to_console(report);
    ::_exit(0);
  }
  // A key typed before the prompt must be thrown away, not taken as the answer. The terminal
  // echoes it (the program has not set it up yet) once it has taken it in.
  ASSERT_EQ(::write(master, "a", 1), 1);
  std::string screen;
  for (int i = 0; i < 100 && screen.find('a') == std::string::npos; ++i) {
    screen += read_some(master, 50);
  }
  ASSERT_NE(screen.find('a'), std::string::npos);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  for (int i = 0; i < 100 && screen.find(prompt) == std::string::npos; ++i) {
    screen += read_some(master, 50);
  }
  ASSERT_NE(screen.find(prompt), std::string::npos) << screen;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the typed-ahead key ended the wait";
  ASSERT_EQ(::write(master, "q", 1), 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  screen += read_some(master, 200);
  ::close(master);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The terminal turns "\r\n" into "\r\r\n" (onlcr); compare with that undone.
  std::string plain;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen.compare(i, 3, "\r\r\n") == 0) continue;
    plain += screen[i];
  }
  // (The terminal itself echoes the key typed ahead, before the program has the terminal.)
  EXPECT_NE(plain.find(std::string(report) + std::string(prompt)), std::string::npos) << plain;
  EXPECT_EQ(plain.find('q'), std::string::npos) << "the key was echoed";
}

}  // namespace
}  // namespace lilypads
