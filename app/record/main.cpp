// lilypads-record: the show on a virtual clock, written to files.
#include <csignal>
#include <string>
#include <vector>

#include "app/record/recorder.h"
#include "platform/rounding.h"

int main(int argc, char** argv) {
  // The run itself rounds to nearest in any case; so do the sound and the pictures made from it.
  lilypads::set_round_to_nearest();
  // A reader that goes away (a pipe's or a FIFO's) is a write error the recorder names and exits
  // 1 for, not a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  return lilypads::run_recorder(std::vector<std::string>(argv + 1, argv + argc));
}
