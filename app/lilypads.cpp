// lilypads: the show in a window, with its song on the sound card. Reads no arguments.
#include "platform/host/desktop.h"
#include "show/show.h"

int main() {
  lilypads::desktop::start_host();
  lilypads::run_show();
}
