// Running the lilypads-record binary the build made, as a user's shell would, for the suites
// that test it as a whole program.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace lilypads::testing {

// What a run left: its exit status (-1 if it did not exit) and what it wrote to standard output
// and to standard error.
struct RecorderRun {
  int status = -1;
  std::string out, err;
};

// Runs the recorder with arguments (already quoted for the shell) in directory. Its standard
// output and error go to files elsewhere, neither a terminal, so directory holds only what the
// run wrote there.
RecorderRun run_recorder_binary(const std::string& arguments, const std::string& directory);

}  // namespace lilypads::testing
