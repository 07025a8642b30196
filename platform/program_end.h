// The end of the program, as the show's last step and when the user closes its window.
#pragma once

namespace lilypads {

// Silences the speaker, dropping queued tones, gives the screen back and ends the program with
// status 0. Never returns.
[[noreturn]] void end_program();

}  // namespace lilypads
