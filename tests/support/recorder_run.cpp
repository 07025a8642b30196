/*
 * Runs the recorder binary through the shell, with both output streams redirected into a scratch
 * directory, and hands back its exit status and their text.
 */
#include "tests/support/recorder_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace lilypads::testing {

RecorderRun run_recorder_binary(const std::string& arguments, const std::string& directory) {
  const TempDir streams;
  const std::string out = streams.file("stdout.txt");
  const std::string err = streams.file("stderr.txt");
  const std::string command = "cd '" + directory + "' && '" LILYPADS_RECORD_BINARY "' " +
                              arguments + " >'" + out + "' 2>'" + err + "'";
  // std::system returns only once the shell has ended, so both files are complete when read_file
  // reads them.
  const int raw = std::system(command.c_str());
  RecorderRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
  return run;
}

}  // namespace lilypads::testing
