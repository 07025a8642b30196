/*
 * Silences the speaker before the host ends the program successfully.
 */
#include "platform/program_end.h"

#include "platform/host.h"
#include "platform/sound.h"

namespace lilypads {

void end_program() {
  silence_speaker();
  host::end_program(0);
}

}  // namespace lilypads
