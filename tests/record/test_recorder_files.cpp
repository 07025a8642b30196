// lilypads-record as people run it: its command line and its manual page, the scaled picture and
// the icon it writes, and the same files from every run.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/record/recorder.h"
#include "platform/palette.h"
#include "tests/support/recorder_run.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

using testing::read_file;
using testing::RecorderRun;
using testing::run_recorder_binary;

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

std::optional<RgbImage> read_rgb_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  if (image.format != PNG_FORMAT_RGB) {
    png_image_free(&image);
    return std::nullopt;  // the recorder writes plain RGB: no palette, no alpha
  }
  RgbImage result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  result.pixels.resize(static_cast<std::size_t>(result.width) *
                       static_cast<std::size_t>(result.height));
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr))
    return std::nullopt;
  return result;
}

TEST(RecorderCommandLine, HelpListsEveryOptionAndVersionGoesToStandardOutput) {
  const testing::TempDir temp;
  const std::string dir = temp.path();
  for (const char* flag : {"--help", "-h", "--png a.png --help", "--help --bogus"}) {
    const RecorderRun help = run_recorder_binary(flag, dir);
    EXPECT_EQ(help.status, 0) << flag;
    EXPECT_EQ(help.out, recorder_usage()) << flag;
    EXPECT_EQ(help.err, "") << flag;
  }
  // Every option with its value's name, and with what it goes with where it needs another.
  const std::string usage = recorder_usage();
  EXPECT_NE(usage.find("Usage: lilypads-record"), std::string::npos) << usage;
  for (const char* entry :
       {"--help", "--version", "--png FILE", "--at SECONDS Needs: --png",
        "--png-size WxH Needs: --png", "--wav FILE", "--tones FILE", "--score FILE", "--icon FILE",
        "--icon-size N Needs: --icon", "--icon-maskable Needs: --icon", "--video FILE",
        "--size WxH Needs: --video", "--fps N Needs: --video"}) {
    EXPECT_NE(usage.find(entry), std::string::npos) << entry << " in\n" << usage;
  }

  const RecorderRun version = run_recorder_binary("--version", dir);
  EXPECT_EQ(version.status, 0);
  // The name, then a version of three dotted numbers; below them the copyright and, last, the
  // licence, as the LICENSE file grants it.
  const std::string prefix = "lilypads-record ";
  const std::string notice =
      "Copyright (c) 2026-2027 the lilypads authors\n"
      "This is free software under the MIT License; there is NO WARRANTY.\n";
  ASSERT_TRUE(version.out.starts_with(prefix) && version.out.ends_with("\n" + notice))
      << version.out;
  const std::string number =
      version.out.substr(prefix.size(), version.out.size() - prefix.size() - notice.size() - 1);
  EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << version.out;
  EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << version.out;
  EXPECT_FALSE(number.starts_with('.') || number.ends_with('.') ||
               number.find("..") != std::string::npos)
      << version.out;
}

// The options --help lists, by their long names ("png-size"), with the limits and the default
// their descriptions state ("16 to 1024", "(default 256)").
struct HelpEntry {
  std::string name;
  std::vector<std::string> facts;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::vector<HelpEntry> help_entries(const std::string& usage) {
  std::vector<HelpEntry> entries;
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = 0;
    for (const char* start : {"  --", "  -h,--"}) {
      if (line.starts_with(start)) at = std::string(start).size();
    }
    if (at == 0) continue;
    const std::size_t end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at);
    HelpEntry help{line.substr(at, end - at), {}};
    // "N to M": digits either side of " to ".
    for (std::size_t to = line.find(" to "); to != std::string::npos;
         to = line.find(" to ", to + 1)) {
      std::size_t from = to, past = to + 4;
      while (from > 0 && is_digit(line[from - 1]))
        --from;
      while (past < line.size() && is_digit(line[past]))
        ++past;
      if (from < to && past > to + 4) help.facts.push_back(line.substr(from, past - from));
    }
    for (std::size_t open = line.find("(default "); open != std::string::npos;
         open = line.find("(default ", open + 1))
      help.facts.push_back(line.substr(open, line.find(')', open) + 1 - open));
    entries.push_back(help);
  }
  return entries;
}

// The options a manual page's text names, as roff writes them ("\-\-png\-size" is png-size).
std::vector<std::string> roff_options(const std::string& text) {
  const auto is_letter = [](char c) { return c >= 'a' && c <= 'z'; };
  std::vector<std::string> names;
  for (std::size_t at = text.find(R"(\-\-)"); at != std::string::npos;
       at = text.find(R"(\-\-)", at + 1)) {
    std::string name;
    std::size_t i = at + 4;
    while (i < text.size()) {
      if (is_letter(text[i])) {
        name += text[i++];
      } else if (!name.empty() && text.compare(i, 2, R"(\-)") == 0 && i + 2 < text.size() &&
                 is_letter(text[i + 2])) {
        name += '-';
        i += 2;
      } else {
        break;
      }
    }
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

TEST(RecorderCommandLine, TheManualPageDocumentsExactlyTheOptionsAndTheirLimits) {
  const std::string manual = read_file(LILYPADS_RECORD_MANUAL);
  const std::size_t options_at = manual.find(".SH OPTIONS\n");
  ASSERT_NE(options_at, std::string::npos) << LILYPADS_RECORD_MANUAL;
  const std::string options = manual.substr(options_at, manual.find("\n.SH ", options_at + 1));
  // Each entry of the OPTIONS section: its first line names the option, the rest describe it.
  std::vector<std::pair<std::string, std::string>> documented;
  for (std::size_t at = options.find(".TP\n"); at != std::string::npos;) {
    const std::size_t next = options.find(".TP\n", at + 1);
    const std::string entry = options.substr(at + 4, next - at - 4);
    for (const std::string& name : roff_options(entry.substr(0, entry.find('\n'))))
      documented.emplace_back(name, entry);
    at = next;
  }

  const std::vector<HelpEntry> entries = help_entries(recorder_usage());
  ASSERT_EQ(entries.size(), 14u) << recorder_usage();
  std::vector<std::string> listed;
  std::size_t facts = 0;
  for (const HelpEntry& help : entries) {
    listed.push_back(help.name);
    facts += help.facts.size();
    const auto entry = std::find_if(documented.begin(), documented.end(),
                                    [&](const auto& d) { return d.first == help.name; });
    ASSERT_NE(entry, documented.end()) << "--" << help.name << " has no entry in the manual";
    for (const std::string& fact : help.facts)
      EXPECT_NE(entry->second.find(fact), std::string::npos)
          << "--" << help.name << ": " << fact << " not in\n"
          << entry->second;
  }
  // --icon-size's and --fps's ranges and defaults, --size's default.
  EXPECT_EQ(facts, 5u) << recorder_usage();
  // And the manual names no option the recorder does not have, anywhere.
  for (const std::string& name : roff_options(manual))
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << "--" << name;
}

TEST(RecorderCommandLine, PictureAndIconSizes) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  const Case cases[] = {
      {{"--png", "a.png", "--png-size", "1280x960"}, true},
      {{"--png", "a.png", "--png-size", "1x1"}, true},
      {{"--png", "a.png", "--png-size", "8192x8192"}, true},
      {{"--png", "a.png", "--png-size", "8193x600"}, false},
      {{"--png", "a.png", "--png-size", "0x600"}, false},
      {{"--png", "a.png", "--png-size", "-640x480"}, false},
      {{"--png", "a.png", "--png-size", "640x"}, false},
      {{"--png", "a.png", "--png-size", "640X480"}, false},
      {{"--png", "a.png", "--png-size", "640x480x2"}, false},
      {{"--icon", "i.png"}, true},
      {{"--icon", "i.png", "--icon-size", "16"}, true},
      {{"--icon", "i.png", "--icon-size", "1024"}, true},
      {{"--icon", "i.png", "--icon-size", "15"}, false},
      {{"--icon", "i.png", "--icon-size", "1025"}, false},
      {{"--icon", "i.png", "--icon-size", "64.5"}, false},
      {{"--icon", "i.png", "--icon-size", "0x40"}, false},
      {{"--icon", "i.png", "--icon-size", "0100"}, true},  // decimal 100, not octal 64
      {{"--icon", "i.png", "--icon", "j.png"}, false},
      {{"--wav", "a.wav", "--png-size", "640x480"}, false},  // without --png
      {{"--wav", "a.wav", "--icon-size", "64"}, false},      // without --icon
  };
  for (const Case& c : cases) {
    std::string error;
    const auto options = parse_recorder_arguments(c.args, error);
    EXPECT_EQ(options.has_value(), c.accepted) << c.args.back() << ": " << error;
    EXPECT_EQ(error.empty(), c.accepted) << c.args.back();
  }
  std::string error;
  const auto options =
      parse_recorder_arguments({"--png", "a.png", "--png-size", "1280x960"}, error);
  ASSERT_TRUE(options && options->png_size);
  EXPECT_EQ(options->png_size->width, 1280);
  EXPECT_EQ(options->png_size->height, 960);
  const auto icon = parse_recorder_arguments({"--icon", "i.png", "--icon-size", "0100"}, error);
  ASSERT_TRUE(icon && icon->icon_size_px);
  EXPECT_EQ(*icon->icon_size_px, 100);
}

TEST(RecorderFiles, AScaledPictureShowsEveryScreenPixelAtItsPlace) {
  const testing::TempDir temp;
  const std::string dir = temp.path();
  ASSERT_EQ(run_recorder_binary("--png scene.png --png-size 1280x960", dir).status, 0);
  const auto image = read_rgb_png(dir + "/scene.png");
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 1280);
  ASSERT_EQ(image->height, 960);
  const virtual_host::Run recording = record_show();
  const Framebuffer& scene = virtual_host::screen_at(recording, performance_start_clock(recording));
  // At 4 x 4.8 each screen pixel's centre lies well inside its enlarged square.
  int wrong = 0;
  for (int sy = 0; sy < screen_height; ++sy) {
    for (int sx = 0; sx < screen_width; ++sx) {
      const Rgb expected = palette_rgb[testing::pixel(scene, sx, sy)];
      const Rgb actual = image->at(sx * 4 + 2, static_cast<int>((sy + 0.5) * 4.8));
      wrong += actual == expected ? 0 : 1;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(RecorderFiles, TheIconIsTheSingerSquareOnADisplay) {
  const testing::TempDir temp;
  const std::string dir = temp.path();
  ASSERT_EQ(run_recorder_binary("--icon icon.png --icon-size 128", dir).status, 0);
  const auto icon = read_rgb_png(dir + "/icon.png");
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->width, 128);
  ASSERT_EQ(icon->height, 128);
  // The singer's body (light green), eyes (light red) and ground (light grey) are in it; the
  // cabinets' brown fronts, further out to either side, are not.
  int body = 0, eyes = 0, ground = 0, brown_front = 0;
  for (const Rgb c : icon->pixels) {
    body += c == palette_rgb[light_green];
    eyes += c == palette_rgb[light_red];
    ground += c == palette_rgb[light_grey];
    brown_front += c == palette_rgb[brown];
  }
  EXPECT_GT(body, 128 * 128 / 10);
  EXPECT_GT(eyes, 0);
  EXPECT_GT(ground, 0);
  EXPECT_EQ(brown_front, 0);
  // The body's box is 24 x 30 screen pixels: on a 4:3 display (pixels 1.2 times taller than
  // wide) 24 by 36, so a square icon shows it 1.5 times taller than wide. Measured across screen
  // row 132 (below the eyes, above the mouth) and down column 170 (right of both), as the
  // longest runs of green-dominated pixels (the body's two greens, blended at their edges).
  const auto body_colour = [](Rgb c) { return c.g >= 0x80 && c.r < 0x80 && c.b < 0x80; };
  const auto longest_run = [&](int count, auto pixel_at) {
    int longest = 0, run = 0;
    for (int i = 0; i < count; ++i) {
      run = body_colour(pixel_at(i)) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  };
  // Screen pixel (x, y) of the crop, whose top left is (114, 112), to icon pixels.
  const int row = static_cast<int>((132 - 112 + 0.5) * 128 / 77);
  const int column = static_cast<int>((170 - 114 + 0.5) * 128 / 92);
  const int body_width = longest_run(128, [&](int x) { return icon->at(x, row); });
  const int body_height = longest_run(128, [&](int y) { return icon->at(column, y); });
  EXPECT_NEAR(static_cast<double>(body_height) / body_width, 36.0 / 24.0, 0.1)
      << body_width << " x " << body_height;
}

// A launcher may cut the maskable icon to any shape that holds the middle circle of 80% of its
// width: the eyes and all but the outermost tips of the singer lie inside that circle, and the
// ordinary icon, cropped close, would not pass.
TEST(RecorderFiles, TheMaskableIconKeepsTheSingerInTheMiddleCircle) {
  const testing::TempDir temp;
  const std::string dir = temp.path();
  constexpr int size = 240;
  constexpr double safe_radius = 0.4 * size;
  // How far the legs' outer tips may reach past the circle.
  constexpr double tips_allowance = 0.02 * size;
  struct Case {
    const char* args;
    bool keeps_singer;
  };
  for (const Case c : {Case{"--icon icon.png --icon-size 240 --icon-maskable", true},
                       Case{"--icon icon.png --icon-size 240", false}}) {
    ASSERT_EQ(run_recorder_binary(c.args, dir).status, 0) << c.args;
    const auto icon = read_rgb_png(dir + "/icon.png");
    ASSERT_TRUE(icon.has_value());
    ASSERT_EQ(icon->width, size);
    ASSERT_EQ(icon->height, size);
    const auto singer_colour = [](Rgb p) { return p.g >= 0x80 && p.r < 0x80 && p.b < 0x80; };
    int eyes = 0, eyes_outside = 0, singer = 0, singer_outside = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const double distance = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
        const Rgb colour = icon->at(x, y);
        if (colour == palette_rgb[light_red]) {
          ++eyes;
          eyes_outside += distance > safe_radius;
        } else if (singer_colour(colour)) {
          ++singer;
          singer_outside += distance > safe_radius + tips_allowance;
        }
      }
    }
    ASSERT_GT(eyes, 0) << c.args;
    ASSERT_GT(singer, size * size / 20) << c.args;
    EXPECT_EQ(eyes_outside, 0) << c.args;
    EXPECT_EQ(singer_outside == 0, c.keeps_singer)
        << c.args << ": " << singer_outside << " of " << singer << " pixels outside";
  }
}

TEST(RecorderFiles, EveryRunWritesTheSameBytes) {
  const std::string args = "--wav show.wav --png show.png --tones show.csv --score show.svg";
  const testing::TempDir first_temp;
  const std::string first = first_temp.path();
  const testing::TempDir second_temp;
  const std::string second = second_temp.path();
  ASSERT_EQ(run_recorder_binary(args, first).status, 0);
  ASSERT_EQ(run_recorder_binary(args, second).status, 0);
  for (const char* name : {"show.wav", "show.png", "show.csv", "show.svg"}) {
    const std::string a = read_file(first + "/" + name);
    EXPECT_GT(a.size(), 100u) << name;
    EXPECT_TRUE(a == read_file(second + "/" + name)) << name << " differs between runs";
  }
}

}  // namespace
}  // namespace lilypads
