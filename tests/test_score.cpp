// The score: the whole song as an SVG piano roll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/recorder.h"
#include "app/score.h"

namespace lilypads {
namespace {

// Records the show once, draws it once as SVG text, and then checks the drawing against the
// recording it came from. Both results sit in function-local statics shared by the tests, so they
// are handed out as const and a test that needs another recording alters a copy. The text passes
// through a small well-formedness check and through string helpers that cut out start tags and
// read their attributes. The helpers keep document order, which lets a test pair the drawn
// rectangles with the tones by index and compare positions with score_x and score_y.
const offline::Recording& whole_show() {
  static const offline::Recording recording = record_show();
  return recording;
}

// Built on the first call, which records the show too if no test has yet, so the tests can run
// alone or in any order.
const std::string& whole_score() {
  static const std::string svg = score_svg(whole_show());
  return svg;
}

// Whether text is well-formed XML of the shapes an SVG writer produces: one root element, tags
// nested and closed, attribute values quoted, text free of '<' and of '&' but in entities.
// Returns why not, or an empty string.
std::string xml_fault(const std::string& text, std::string& root) {
  // Names of the elements still open, innermost last; an end tag may close only the last one.
  std::vector<std::string> open;
  std::size_t i = 0;
  int roots = 0;
  const auto name_at = [&](std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) ||
                                text[at] == '-' || text[at] == ':' || text[at] == '_'))
      ++at;
    return text.substr(start, at - start);
  };
  while (i < text.size()) {
    if (text[i] == '&') {
      const std::size_t end = text.find(';', i);
      // Without a ';' the entity is left empty, matches nothing below and is refused, so the step
      // past end is never taken from npos.
      const std::string entity = end == std::string::npos ? "" : text.substr(i, end + 1 - i);
      // Decimal references only: in "&#65;" the first non-digit from index 2 on is the ';' at
      // index 4, the last character. "&#;" is too short, and a hexadecimal reference stops at its
      // 'x'.
      const bool numeric = entity.size() > 3 && entity[1] == '#' &&
                           entity.find_first_not_of("0123456789", 2) == entity.size() - 1;
      if (!numeric && entity != "&amp;" && entity != "&lt;" && entity != "&gt;" &&
          entity != "&quot;" && entity != "&apos;")
        return "bare & at " + std::to_string(i);
      i = end + 1;
      continue;
    }
    if (text[i] != '<') {
      // Only white space may stand before or after the root element.
      if (open.empty() && !std::isspace(static_cast<unsigned char>(text[i])))
        return "text outside the root at " + std::to_string(i);
      ++i;
      continue;
    }
    bool skipped = false;  // a declaration or a comment
    // Tested before the tag code, because '?' and '!' cannot begin a name there and would be
    // reported as a tag without one.
    for (const auto& [opening, closing] : {std::pair{"<?", "?>"}, {"<!--", "-->"}}) {
      if (text.compare(i, std::strlen(opening), opening) != 0) continue;
      const std::size_t end = text.find(closing, i);
      if (end == std::string::npos) return std::string("unclosed ") + opening;
      i = end + std::strlen(closing);
      skipped = true;
    }
    if (skipped) continue;
    if (text.compare(i, 2, "</") == 0) {
      i += 2;
      const std::string name = name_at(i);
      // In "<svg><g></svg>" the innermost open element is g, so "</svg>" is reported as stray
      // although an svg is open.
      if (open.empty() || open.back() != name) return "stray </" + name + ">";
      open.pop_back();
      if (i >= text.size() || text[i] != '>') return "bad end tag </" + name;
      ++i;
      continue;
    }
    ++i;
    const std::string name = name_at(i);
    if (name.empty()) return "tag without a name at " + std::to_string(i);
    // A tag met with nothing open is a root, self-closed or not. A second one is counted here and
    // refused at the end.
    if (open.empty()) {
      ++roots;
      root = name;
    }
    while (true) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
      // A self-closed element is never pushed on open, so it expects no end tag.
      if (text.compare(i, 2, "/>") == 0) {
        i += 2;
        break;
      }
      if (i < text.size() && text[i] == '>') {
        ++i;
        open.push_back(name);
        break;
      }
      const std::string attribute = name_at(i);
      // This also ends the loop when the text runs out inside a tag: name_at then gives an empty
      // name.
      if (attribute.empty() || text.compare(i, 2, "=\"") != 0) return "bad attribute in " + name;
      const std::size_t end = text.find('"', i + 2);
      // With no '<' left, find gives npos, the largest value, which is never below end, so the
      // value passes.
      if (end == std::string::npos || text.find('<', i + 2) < end)
        return "unquoted value in " + name;
      i = end + 1;
    }
  }
  if (!open.empty()) return "unclosed <" + open.back() + ">";
  // Text with no element at all gets this far and is refused with a count of 0.
  if (roots != 1) return std::to_string(roots) + " root elements";
  return {};
}

struct Shape {
  std::string cls;
  double x, y, width, height;
};

// Every element of one kind, as the text of its start tag.
std::vector<std::string> elements(const std::string& svg, const std::string& kind) {
  std::vector<std::string> found;
  // The trailing space keeps a longer element name that starts with kind from matching, so a tag
  // without attributes is not found either.
  const std::string start = "<" + kind + " ";
  for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1))
    found.push_back(svg.substr(at, svg.find('>', at) - at));
  return found;
}

std::string attribute(const std::string& tag, const std::string& name) {
  // The leading space makes the whole name match: "width" is not found inside "stroke-width", nor
  // "x" inside "rx".
  const std::string key = " " + name + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string::npos) return {};
  const std::size_t value = at + key.size();
  return tag.substr(value, tag.find('"', value) - value);
}

// An absent attribute reads as empty text, on which std::stod throws, so the calling test fails
// rather than going on with a made-up 0.
double number_attribute(const std::string& tag, const std::string& name) {
  return std::stod(attribute(tag, name));
}

std::vector<Shape> rects(const std::string& svg) {
  std::vector<Shape> shapes;
  for (const std::string& tag : elements(svg, "rect")) {
    shapes.push_back({attribute(tag, "class"), number_attribute(tag, "x"),
                      number_attribute(tag, "y"), number_attribute(tag, "width"),
                      number_attribute(tag, "height")});
  }
  return shapes;
}

std::vector<double> line_xs(const std::string& svg, const std::string& cls) {
  std::vector<double> xs;
  for (const std::string& tag : elements(svg, "line")) {
    if (attribute(tag, "class") == cls) xs.push_back(number_attribute(tag, "x1"));
  }
  return xs;
}

// Separates the tones' rectangles from others in the score, such as the pause.
bool is_tone_class(const std::string& cls) {
  return cls == "chirp" || cls == "sung" || cls == "drone";
}

TEST(Score, IsOneWellFormedSvgWithLabelledAxes) {
  const std::string& svg = whole_score();
  std::string root;
  EXPECT_EQ(xml_fault(svg, root), "");
  EXPECT_EQ(root, "svg");
  EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.find(">time from program start (s)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">pitch (Hz, log scale)</text>"), std::string::npos);

  std::string ignored;
  EXPECT_NE(xml_fault("<svg><g></svg></g>", ignored), "") << "the checker itself";
  EXPECT_NE(xml_fault("<svg a=1/>", ignored), "") << "the checker itself";
}

TEST(Score, DrawsEveryToneButTheRestsInItsVoiceAtItsTimeAndPitch) {
  const auto& tones = whole_show().tones;
  std::vector<Shape> drawn;
  for (const Shape& s : rects(whole_score())) {
    if (is_tone_class(s.cls)) drawn.push_back(s);
  }
  std::vector<std::size_t> sounding;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    // A rest is a tone of frequency 0. The indices are kept because the voice below depends on a
    // tone's place in the whole list.
    if (tones[i].frequency_hz != 0) sounding.push_back(i);
  }
  // 973 tones less the 70 rests of the three rest phases (30 + 20 + 20 beats).
  ASSERT_EQ(drawn.size(), 903u);
  // The loop below indexes both lists with k, so it must not start unless they are equally long.
  ASSERT_EQ(sounding.size(), drawn.size());
  // Told apart here by what the song plays: every chirp is 0.2 ticks (6 periods) long, and
  // from tone 932 on everything else is phase 7's drone or the final tone.
  constexpr std::size_t first_drone = 932;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const Tone& tone = tones[sounding[k]];
    // The length is tested first, so a 6-period tone counts as a chirp even from first_drone on.
    const char* expected = tone.periods == 6            ? "chirp"
                           : sounding[k] >= first_drone ? "drone"
                                                        : "sung";
    EXPECT_EQ(drawn[k].cls, expected) << "tone " << sounding[k];
    EXPECT_NEAR(drawn[k].x, score_x(tone.start_clock), 0.01) << "tone " << sounding[k];
    // The pitch is at the middle of the bar's height, while the start time is at its left edge.
    EXPECT_NEAR(drawn[k].y + drawn[k].height / 2, score_y(tone.frequency_hz), 0.01)
        << "tone " << sounding[k];
  }
  // Widths follow durations: the final tone against the first sung note, tone 61, is 594
  // against 187 periods. A chirp, a seventh of a pixel long, is still drawn.
  const auto first_sung =
      std::find(sounding.begin(), sounding.end(), std::size_t{61}) - sounding.begin();
  // 594 / 187 is about 3.18. Comparing a ratio leaves the scale of the time axis out of the test.
  EXPECT_NEAR(drawn.back().width / drawn[static_cast<std::size_t>(first_sung)].width, 594.0 / 187.0,
              0.01);
  for (const Shape& s : drawn)
    EXPECT_GE(s.width, 1.0);
}

TEST(Score, PitchIsOnALogScaleWithHigherNotesHigherUp) {
  // SVG's y grows downwards, so the higher pitch has the smaller y.
  EXPECT_LT(score_y(1000), score_y(100));
  // Equal ratios must give equal distances: an octave here, and a factor of 3 on the next line.
  EXPECT_NEAR(score_y(1024) - score_y(512), score_y(64) - score_y(32), 1e-9);
  EXPECT_NEAR(score_y(300) - score_y(100), score_y(900) - score_y(300), 1e-9);
  EXPECT_GT(score_x(timer_clock_hz), score_x(0));
}

TEST(Score, MarksEachPhaseTheFinalToneAndThePause) {
  const auto& tones = whole_show().tones;
  const std::string& svg = whole_score();
  // Where each phase's first tone lies. Every beat queues 2 tones, a long beat while singing 3:
  // 30 beats, 90 with 18 long, 20, 90 with 18 long, 20, 180 with 36 long.
  const std::size_t phase_first[] = {0, 60, 258, 298, 496, 536, 932};
  const std::vector<double> phases = line_xs(svg, "phase");
  ASSERT_EQ(phases.size(), 7u);
  for (std::size_t p = 0; p < 7; ++p) {
    EXPECT_NEAR(phases[p], score_x(tones[phase_first[p]].start_clock), 0.01) << "phase " << p + 1;
  }
  const std::vector<double> final_tone = line_xs(svg, "final-tone");
  ASSERT_EQ(final_tone.size(), 1u);
  EXPECT_NEAR(final_tone[0], score_x(tones[972].start_clock), 0.01);

  std::vector<Shape> pause;
  for (const Shape& s : rects(svg)) {
    if (s.cls == "pause") pause.push_back(s);
  }
  ASSERT_EQ(pause.size(), 1u);
  // The pause begins when the final tone is queued, not when it starts to sound, and lasts to the
  // end of the recording.
  EXPECT_NEAR(pause[0].x, score_x(tones[972].queued_clock), 0.01);
  EXPECT_NEAR(pause[0].x + pause[0].width, score_x(whole_show().end_clock), 0.01);
  for (int phase = 1; phase <= 7; ++phase)
    EXPECT_NE(svg.find(">phase " + std::to_string(phase) + "</text>"), std::string::npos);
}

TEST(Score, ARunCutShortMarksOnlyThePhasesItReaches) {
  offline::Recording cut = whole_show();
  cut.tones.resize(61);  // phase 1 and the first tone of phase 2
  // The end must move with the tones, or the recording would still claim the whole show's length.
  cut.end_clock = cut.tones.back().end_clock;
  const std::string svg = score_svg(cut);
  std::string root;
  EXPECT_EQ(xml_fault(svg, root), "");
  EXPECT_EQ(line_xs(svg, "phase").size(), 2u);
  EXPECT_TRUE(line_xs(svg, "final-tone").empty());
  // An empty recording must also be accepted, and gives no sung notes.
  EXPECT_EQ(score_svg(offline::Recording{}).find("<rect class=\"sung\""), std::string::npos);
}

}  // namespace
}  // namespace lilypads
