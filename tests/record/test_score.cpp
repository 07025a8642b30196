// The score: the whole song as an SVG piano roll.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/record/recorder.h"
#include "app/record/score.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

using testing::whole_show;

const std::string& whole_score() {
  static const std::string svg = score_svg(whole_show());
  return svg;
}

constexpr const char* svg_namespace = "http://www.w3.org/2000/svg";

struct DocumentDeleter {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct XPathContextDeleter {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathResultDeleter {
  void operator()(xmlXPathObject* result) const { xmlXPathFreeObject(result); }
};
struct XmlStringDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// The text parsed as strict XML (no recovery, no network), or null with why in error.
Document parse_xml(const std::string& text, std::string& error) {
  Document document(xmlReadMemory(text.data(), static_cast<int>(text.size()), "score.svg", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!document) {
    const xmlError* last = xmlGetLastError();
    error = last != nullptr && last->message != nullptr ? last->message : "not XML";
  }
  return document;
}

// The elements the XPath expression selects, the prefix svg: naming the SVG namespace.
std::vector<xmlNode*> select(xmlDoc* document, const std::string& xpath) {
  std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(document));
  xmlXPathRegisterNs(context.get(), BAD_CAST "svg", BAD_CAST svg_namespace);
  std::unique_ptr<xmlXPathObject, XPathResultDeleter> result(
      xmlXPathEvalExpression(BAD_CAST xpath.c_str(), context.get()));
  std::vector<xmlNode*> nodes;
  if (!result) {
    ADD_FAILURE() << "bad XPath " << xpath;
    return nodes;
  }
  if (result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
      nodes.push_back(result->nodesetval->nodeTab[i]);
  }
  return nodes;
}

std::string attribute(xmlNode* node, const char* name) {
  std::unique_ptr<xmlChar, XmlStringDeleter> value(xmlGetProp(node, BAD_CAST name));
  return value ? reinterpret_cast<const char*>(value.get()) : "";
}

double number_attribute(xmlNode* node, const char* name) {
  return std::stod(attribute(node, name));
}

// The whole score, parsed once.
xmlDoc* score_document() {
  static const Document document = [] {
    std::string error;
    Document parsed = parse_xml(whole_score(), error);
    EXPECT_TRUE(parsed) << error;
    return parsed;
  }();
  return document.get();
}

struct Shape {
  std::string cls;
  double x, y, width, height;
};

// The rectangles of the class, or of every class when cls is empty, in document order.
std::vector<Shape> rects(xmlDoc* document, const std::string& cls = "") {
  std::vector<Shape> shapes;
  const std::string xpath = cls.empty() ? "//svg:rect" : "//svg:rect[@class='" + cls + "']";
  for (xmlNode* node : select(document, xpath)) {
    shapes.push_back({attribute(node, "class"), number_attribute(node, "x"),
                      number_attribute(node, "y"), number_attribute(node, "width"),
                      number_attribute(node, "height")});
  }
  return shapes;
}

std::vector<double> line_xs(xmlDoc* document, const std::string& cls) {
  std::vector<double> xs;
  for (xmlNode* node : select(document, "//svg:line[@class='" + cls + "']"))
    xs.push_back(number_attribute(node, "x1"));
  return xs;
}

// How many text elements say exactly this.
std::size_t texts_saying(xmlDoc* document, const std::string& said) {
  return select(document, "//svg:text[normalize-space(.)='" + said + "']").size();
}

bool is_tone_class(const std::string& cls) {
  return cls == "chirp" || cls == "sung" || cls == "drone";
}

TEST(Score, IsOneWellFormedSvgWithLabelledAxes) {
  xmlDoc* document = score_document();
  ASSERT_NE(document, nullptr);
  const xmlNode* root = xmlDocGetRootElement(document);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
  ASSERT_NE(root->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), svg_namespace);
  EXPECT_EQ(texts_saying(document, "time from program start (s)"), 1u);
  EXPECT_EQ(texts_saying(document, "pitch (Hz, log scale)"), 1u);

  // The parse is strict: what a lenient one would mend is refused.
  for (const char* broken : {"<svg><g></svg></g>", "<svg a=1/>", "<svg>&</svg>", "<a/><b/>"}) {
    std::string error;
    EXPECT_FALSE(parse_xml(broken, error)) << broken;
    EXPECT_NE(error, "") << broken;
  }
}

TEST(Score, DrawsEveryToneButTheRestsInItsVoiceAtItsTimeAndPitch) {
  const auto& tones = whole_show().tones;
  std::vector<Shape> drawn;
  for (const Shape& s : rects(score_document())) {
    if (is_tone_class(s.cls)) drawn.push_back(s);
  }
  std::vector<std::size_t> sounding;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (tones[i].frequency_hz != 0) sounding.push_back(i);
  }
  // 973 tones less the 70 rests of the three rest phases (30 + 20 + 20 beats).
  ASSERT_EQ(drawn.size(), 903u);
  ASSERT_EQ(sounding.size(), drawn.size());
  // Told apart here by what the song plays: every chirp is 0.2 ticks (6 periods) long, and
  // from tone 932 on everything else is phase 7's drone or the final tone.
  constexpr std::size_t first_drone = 932;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const Tone& tone = tones[sounding[k]];
    const char* expected = tone.periods == 6            ? "chirp"
                           : sounding[k] >= first_drone ? "drone"
                                                        : "sung";
    EXPECT_EQ(drawn[k].cls, expected) << "tone " << sounding[k];
    EXPECT_NEAR(drawn[k].x, score_x(tone.start_clock), 0.01) << "tone " << sounding[k];
    EXPECT_NEAR(drawn[k].y + drawn[k].height / 2, score_y(tone.frequency_hz), 0.01)
        << "tone " << sounding[k];
  }
  // Widths follow durations: the final tone against the first sung note, tone 61, is 594
  // against 187 periods. A chirp, a seventh of a pixel long, is still drawn.
  const auto first_sung =
      std::find(sounding.begin(), sounding.end(), std::size_t{61}) - sounding.begin();
  EXPECT_NEAR(drawn.back().width / drawn[static_cast<std::size_t>(first_sung)].width, 594.0 / 187.0,
              0.01);
  for (const Shape& s : drawn)
    EXPECT_GE(s.width, 1.0);
}

TEST(Score, PitchIsOnALogScaleWithHigherNotesHigherUp) {
  EXPECT_LT(score_y(1000), score_y(100));
  EXPECT_NEAR(score_y(1024) - score_y(512), score_y(64) - score_y(32), 1e-9);
  EXPECT_NEAR(score_y(300) - score_y(100), score_y(900) - score_y(300), 1e-9);
  EXPECT_GT(score_x(timer_clock_hz), score_x(0));
}

TEST(Score, MarksEachPhaseTheFinalToneAndThePause) {
  const auto& tones = whole_show().tones;
  xmlDoc* svg = score_document();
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

  const std::vector<Shape> pause = rects(svg, "pause");
  ASSERT_EQ(pause.size(), 1u);
  EXPECT_NEAR(pause[0].x, score_x(tones[972].queued_clock), 0.01);
  EXPECT_NEAR(pause[0].x + pause[0].width, score_x(whole_show().end_clock), 0.01);
  for (int phase = 1; phase <= 7; ++phase)
    EXPECT_EQ(texts_saying(svg, "phase " + std::to_string(phase)), 1u) << phase;
}

TEST(Score, ARunCutShortMarksOnlyThePhasesItReaches) {
  virtual_host::Run cut = whole_show();
  cut.tones.resize(61);  // phase 1 and the first tone of phase 2
  cut.end_clock = cut.tones.back().end_clock;
  std::string error;
  const Document svg = parse_xml(score_svg(cut), error);
  ASSERT_TRUE(svg) << error;
  EXPECT_EQ(line_xs(svg.get(), "phase").size(), 2u);
  EXPECT_TRUE(line_xs(svg.get(), "final-tone").empty());
  const Document empty = parse_xml(score_svg(virtual_host::Run{}), error);
  ASSERT_TRUE(empty) << error;
  EXPECT_TRUE(rects(empty.get(), "sung").empty());
  EXPECT_TRUE(rects(empty.get(), "chirp").empty());
}

}  // namespace
}  // namespace lilypads
