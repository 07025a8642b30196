// The console side of a failure report: the desktop program sits at a terminal or a desktop.
#pragma once

#include <string_view>

namespace lilypads {

// Writes report to standard error. When standard input and standard error are both terminals,
// then writes "Hit any key to return to system" on a new line, discards keys typed ahead and
// waits for one key, unechoed.
void write_failure_report_to_console(std::string_view report);

}  // namespace lilypads
