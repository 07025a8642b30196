#include "tests/support/recorder_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/support.h"

namespace lilypads::testing {

RecorderRun run_recorder_binary(const std::string& arguments, const std::string& directory) {
  const std::string streams = make_temp_dir();
  const std::string out = streams + "/stdout.txt";
  const std::string err = streams + "/stderr.txt";
  const std::string command = "cd '" + directory + "' && '" LILYPADS_RECORD_BINARY "' " +
                              arguments + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  RecorderRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
  std::filesystem::remove_all(streams);
  return run;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lilypads::testing
