// lilypads-record: the show on a virtual clock, written to files.
#include <string>
#include <vector>

#include "app/recorder.h"
#include "platform/rounding.h"

int main(int argc, char** argv) {
  // The run itself rounds to nearest in any case; so do the sound and the pictures made from it.
  lilypads::set_round_to_nearest();
  return lilypads::run_recorder(std::vector<std::string>(argv + 1, argv + argc));
}
