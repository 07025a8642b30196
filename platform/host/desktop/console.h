// The console side of a failure report: the desktop program sits at a terminal or a desktop.
#pragma once

#include <string_view>

namespace lilypads {

// Where the program has no standard output or standard error of its own (a windowed program on
// Windows started from a console), connects them to the console of the process that started it,
// if any, so that text such as --help's is seen there. Elsewhere it does nothing.
void connect_standard_streams();

// Writes report to standard error. When standard input and standard error are both terminals,
// then writes "Hit any key to return to system" on a new line, discards keys typed ahead and
// waits for one key, unechoed. A program with no standard error at all (a windowed program on
// Windows started from the desktop) shows the report in a message box instead.
void write_failure_report_to_console(std::string_view report);

}  // namespace lilypads
