// lilypads: the show in a window, with its song on the sound card. Reads no arguments.
#include <cstddef>
#include <span>

#include "platform/host/desktop/desktop.h"
#include "show/show.h"

namespace lilypads {

// The window's icon, drawn by the recorder at build time (singer_icon_png.cpp).
extern const unsigned char singer_icon_png[];
extern const std::size_t singer_icon_png_size;

}  // namespace lilypads

int main() {
  lilypads::desktop::start_host(
      std::span<const unsigned char>(lilypads::singer_icon_png, lilypads::singer_icon_png_size));
  lilypads::run_show();
}
