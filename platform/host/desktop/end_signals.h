// The signals that end the program from outside: an interrupt (Ctrl+C), a request to terminate,
// and where there are terminals, the program's terminal closing. Which ones there are, and how a
// handler is installed, is the system's.
#pragma once

namespace lilypads::desktop {

// Makes note (which must be safe in a signal handler: it may run on any of the process's
// threads) the handler of every such signal. System calls it interrupts are restarted, so the
// waits notice the signal by looking, not by failing.
void catch_ending_signals(void (*note)(int signal_number));

}  // namespace lilypads::desktop
