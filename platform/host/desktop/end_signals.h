// The signals that end the program from outside: an interrupt (Ctrl+C), a request to terminate,
// and where there are terminals, the program's terminal closing. Which ones there are, and how a
// handler is installed, is the system's.
#pragma once

namespace lilypads::desktop {

// Makes note (which must be safe in a signal handler: it may run on any of the process's
// threads) the handler of every such signal. System calls it interrupts are restarted, so the
// waits notice the signal by looking, not by failing.
void catch_ending_signals(void (*note)(int signal_number));

// Makes a write to a pipe or socket nobody reads any more (standard error read by a program that
// has ended) fail with an error, which the writer drops, instead of ending the program by signal.
// Where writes end no program (Windows) it does nothing.
void drop_writes_nobody_reads();

}  // namespace lilypads::desktop
