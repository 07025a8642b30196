// lilypads in a web page: the show, run ahead on the virtual clock when the page asks, then
// played by the page's script through the web host's bridge.
#include <emscripten/emscripten.h>

#include "platform/host/web/bridge.h"
#include "show/show.h"
#include "show/state.h"

namespace {

void run_show_body() {
  lilypads::run_show();
}

}  // namespace

// Runs the whole show ahead. Returns its exit status.
extern "C" EMSCRIPTEN_KEEPALIVE int lp_prepare() {
  return lilypads::web::prepare_page(run_show_body, lilypads::reset_show_state);
}
