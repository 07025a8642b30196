// lilypads-record: the show on a virtual clock, written to files.
#include <string>
#include <vector>

#include "app/recorder.h"

int main(int argc, char** argv) {
  return lilypads::run_recorder(std::vector<std::string>(argv + 1, argv + argc));
}
