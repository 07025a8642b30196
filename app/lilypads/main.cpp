// lilypads: the show in a window, with its song on the sound card. It reads no arguments but the
// two every packaged program is asked, --help and --version; anything else is a usage error.
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include "app/licence_notice.h"
#include "platform/host/desktop/console.h"
#include "platform/host/desktop/desktop.h"
#include "show/show.h"
#include "show/state.h"

namespace lilypads {

// The window's icon, drawn by the recorder at build time (singer_icon_png.cpp).
extern const unsigned char singer_icon_png[];
extern const std::size_t singer_icon_png_size;

}  // namespace lilypads

namespace {

constexpr const char* usage =
    "Usage: lilypads [--help | --version]\n"
    "\n"
    "Plays the lilypads show in a window: a night scene, and a song of about 100 seconds on an\n"
    "emulated PC speaker. F11 or Alt+Enter switches to full screen, any key during the final\n"
    "pause ends the show, and closing the window ends it at once.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n";

bool any_argument_is(std::span<char*> arguments, std::string_view a, std::string_view b = {}) {
  for (const char* argument : arguments) {
    const std::string_view text(argument);
    if (text == a || (!b.empty() && text == b)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is written: a usage error to a standard error nobody reads ends with its
  // status as the show's lines do.
  lilypads::desktop::start_host(
      std::span<const unsigned char>(lilypads::singer_icon_png, lilypads::singer_icon_png_size));
  const std::span<char*> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
  if (!arguments.empty()) {
    lilypads::connect_standard_streams();
    // As with the recorder, --version wins over everything, then --help.
    if (any_argument_is(arguments, "--version")) {
      std::fputs("lilypads " LILYPADS_VERSION "\n", stdout);
      std::fputs(lilypads::licence_notice, stdout);
      return 0;
    }
    if (any_argument_is(arguments, "--help", "-h")) {
      std::fputs(usage, stdout);
      return 0;
    }
    std::fprintf(stderr, "lilypads: unexpected argument '%s' (see lilypads --help)\n",
                 arguments.front());
    return 2;
  }
  lilypads::desktop::play_show(lilypads::run_show, lilypads::reset_show_state);
}
