#include "platform/host/desktop/end_signals.h"

#include <csignal>

namespace lilypads::desktop {

namespace {

// SIGHUP comes when the terminal the program runs from closes, or at a logout.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void catch_ending_signals(void (*note)(int signal_number)) {
  struct sigaction action = {};
  action.sa_handler = note;
  // SDL's threads carry on through the signal.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : ending_signals)
    sigaction(signal_number, &action, nullptr);
}

void drop_writes_nobody_reads() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace lilypads::desktop
