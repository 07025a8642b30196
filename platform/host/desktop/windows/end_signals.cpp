#include "platform/host/desktop/end_signals.h"

#include <csignal>

namespace lilypads::desktop {

namespace {

// The C runtime turns a console's Ctrl+C into SIGINT and its Ctrl+Break into SIGBREAK; SIGTERM
// comes only from raise(). A closed window, the usual end, is an event, not a signal.
constexpr int ending_signals[] = {SIGINT, SIGBREAK, SIGTERM};

}  // namespace

void catch_ending_signals(void (*note)(int signal_number)) {
  for (const int signal_number : ending_signals)
    std::signal(signal_number, note);
}

// A write to a pipe whose reader has gone fails with ERROR_NO_DATA; there is no signal.
void drop_writes_nobody_reads() {}

}  // namespace lilypads::desktop
