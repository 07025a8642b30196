/*
 * Gives the same SVG document, with no shapes in it, for every recording.
 */
#include "app/score.h"

namespace lilypads {

std::string score_svg(const offline::Recording&) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
}

}  // namespace lilypads
