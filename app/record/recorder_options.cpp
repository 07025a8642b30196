/*
 * Turns the recorder's arguments into a RecorderOptions or a message saying why not.
 * parse_recorder_arguments builds a CommandLine, whose constructor declares the options to CLI11
 * and ties each to a member and to validators that judge the value as text. Once the parse
 * succeeds, outputs_error applies the rules that span several outputs, and only then does
 * options() copy the values out. The help text comes from the same declarations, so it follows
 * whatever the parser accepts.
 */
#include "app/record/recorder_options.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/files/output_file.h"
#include "app/licence_notice.h"

#ifndef LILYPADS_VERSION
#define LILYPADS_VERSION "unknown"
#endif

namespace lilypads {

namespace {

constexpr const char* description =
    "Runs the lilypads show on a virtual clock and writes it to files.";
constexpr const char* footer =
    "At least one output is needed; several may be given at once.\n"
    "Any one FILE may be - for standard output.\n";
// Wide enough for the longest option with its value and what it needs.
constexpr std::size_t help_column_width = 31;

// A whole decimal number: digits only. Leading zeros are dropped, for CLI11 would read 010 as
// octal.
CLI::Validator decimal_number(const std::string& what) {
  // The validator edits its argument in place, so it has to be attached with transform(): CLI11's
  // check() discards such edits. The empty second argument is the description, which keeps this
  // validator out of the help text.
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        // Empty text is tested by itself because the search finds no wrong character in it. Signs,
        // spaces and prefixes such as 0x are refused here.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
          return "needs a whole number of " + what + ": " + text;
        // For 007 the first other digit is at 2, so two characters go and 7 is left. For 000
        // nothing is found, and the min with size() - 1 keeps the last 0.
        text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        return {};
      },
      "", "decimal");
}

CLI::Validator seconds_from_start() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        double seconds = 0.0;
        const char* end = text.data() + text.size();
        const auto [stop, fault] = std::from_chars(text.data(), end, seconds);
        // from_chars also reads inf and nan, hence isfinite; nan would slip past the test for
        // negatives. Comparing stop with end refuses trailing text such as the s of 1.5s, and
        // fault covers numbers too large for a double.
        if (fault != std::errc{} || stop != end || !std::isfinite(seconds) || seconds < 0.0)
          return "needs a number of seconds, 0 or more: " + text;
        return {};
      },
      "", "seconds");
}

CLI::Validator picture_size() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        // Parsed here only to judge it: the member keeps the text, and options() parses it again.
        const auto size = parse_picture_size(text);
        const auto fits = [](int side) { return side >= 1 && side <= picture_max_side_px; };
        if (!size || !fits(size->width) || !fits(size->height))
          return "needs WxH, each from 1 to " + std::to_string(picture_max_side_px) +
                 " pixels: " + text;
        return {};
      },
      "", "picture size");
}

CLI::Validator video_size() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const auto size = parse_picture_size(text);
        if (!size) return "needs WIDTHxHEIGHT, e.g. 1440x1080: " + text;
        // This text goes back to CLI11 unchanged, and an empty one means the size is accepted.
        return video_size_error(size->width, size->height);
      },
      "", "video size");
}

// A path to write to: any name but an empty one, which names no file.
CLI::Validator file_name() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        return text.empty() ? "needs a file name, not an empty one" : std::string{};
      },
      "", "file name");
}

CLI::Validator video_path() {
  return CLI::Validator([](const std::string& text) { return check_video_path(text); }, "",
                        "video path");
}

bool given(const CLI::Option* option) {
  return option->count() > 0;
}

// The command line as declared, and where each value lands while it is parsed.
struct CommandLine {
  // CLI11 holds references to the value members below, and app owns the options the pointers name,
  // so a CommandLine has to stay where it was built.
  CLI::App app{description, recorder_program_name};
  std::string png, png_size, wav, tones, score, icon, video, video_size_text;
  double at_seconds = 0.0;
  int icon_size_px = icon_default_size_px;
  bool icon_maskable = false;
  // Starts at the default of VideoOptions, so options() can copy it whether or not --fps was
  // given.
  int frames_per_second = VideoOptions{}.frames_per_second;
  CLI::Option* png_option;
  CLI::Option* at_option;
  CLI::Option* png_size_option;
  CLI::Option* wav_option;
  CLI::Option* tones_option;
  CLI::Option* score_option;
  CLI::Option* icon_option;
  CLI::Option* icon_size_option;
  CLI::Option* icon_maskable_option;
  CLI::Option* video_option;
  CLI::Option* video_size_option;
  CLI::Option* fps_option;

  CommandLine() {
    app.footer(footer);
    app.get_formatter()->column_width(help_column_width);
    app.set_help_flag("-h,--help", "show this text and exit");
    app.set_version_flag("--version", recorder_version(), "show the version and exit");
    png_option =
        app.add_option("--png", png,
                       "the screen as a " + picture_size_text(screen_width, screen_height) +
                           " indexed PNG, as the performance begins");
    at_option =
        app.add_option("--at", at_seconds, "the PNG this many seconds from program start instead");
    png_size_option = app.add_option(
        "--png-size", png_size, "the PNG scaled sharp bilinear to W x H, in RGB (1280x960 is 4:3)");
    wav_option = app.add_option("--wav", wav, "the whole run's sound, 48 kHz mono 16-bit");
    tones_option = app.add_option("--tones", tones, "every tone queued, as CSV");
    score_option = app.add_option("--score", score, "a piano roll of the whole song, as SVG");
    icon_option =
        app.add_option("--icon", icon, "the singer from the finished scene, as a square RGB PNG");
    icon_size_option =
        app.add_option("--icon-size", icon_size_px,
                       "the icon's width and height, " + std::to_string(icon_min_size_px) + " to " +
                           std::to_string(icon_max_size_px) + " (default " +
                           std::to_string(icon_default_size_px) + ")");
    icon_maskable_option = app.add_flag(
        "--icon-maskable", icon_maskable,
        "the icon with more of the scene about the singer, who then stays whole when a launcher "
        "cuts the icon to a circle or another shape");
    video_option =
        app.add_option("--video", video,
                       "the whole run as a film: FILE.mp4 (H.264, AAC) to share and play "
                       "anywhere, FILE.webm (VP9, Opus) for web pages");
    // The defaults quoted in the help are read from a fresh VideoOptions, the same source
    // options() starts from, so the two cannot disagree.
    const VideoOptions video_defaults;
    video_size_option =
        app.add_option("--size", video_size_text,
                       "the video's size, 4:3 (default " +
                           picture_size_text(video_defaults.width, video_defaults.height) + ")");
    fps_option =
        app.add_option("--fps", frames_per_second,
                       "the video's frame rate, 1 to " + std::to_string(max_frames_per_second) +
                           " (default " + std::to_string(video_defaults.frames_per_second) + ")");

    // Has to follow the add_option calls above, since output_options() reads the pointers they
    // set.
    for (CLI::Option* path : output_options())
      path->type_name("FILE")->check(file_name());
    // needs() makes the parse fail when --at comes without --png, so later code need not check for
    // the pair. The other dependent options work alike.
    at_option->type_name("SECONDS")->check(seconds_from_start())->needs(png_option);
    png_size_option->type_name("WxH")->check(picture_size())->needs(png_option);
    // The transform runs before the range check, so 0512 is already 512 when CLI::Range reads it.
    // The emptied description keeps CLI11 from adding the range to the help, where the option's
    // own text gives it.
    icon_size_option->type_name("N")
        ->transform(decimal_number("pixels"))
        ->check(CLI::Range(icon_min_size_px, icon_max_size_px).description(""))
        ->needs(icon_option);
    icon_maskable_option->needs(icon_option);
    // Runs after file_name(), so an empty name is reported as empty and not as lacking an ending.
    video_option->check(video_path());
    video_size_option->type_name("WxH")->check(video_size())->needs(video_option);
    fps_option->type_name("N")
        ->transform(decimal_number("frames per second"))
        ->check(CLI::Range(1, max_frames_per_second).description(""))
        ->needs(video_option);
  }

  // The options that each name an output file, in the order --help lists them.
  std::array<CLI::Option*, 6> output_options() const {
    // A new output belongs in this list: from it come the FILE type, the empty-name check, the
    // need for at least one output, the limit on standard output and the test for two outputs in
    // one file.
    return {png_option, wav_option, tones_option, score_option, icon_option, video_option};
  }

  // Why the outputs given cannot be written as asked, or an empty string.
  std::string outputs_error() const {
    const auto outputs = output_options();
    if (std::none_of(outputs.begin(), outputs.end(), given)) {
      std::string names;
      for (const CLI::Option* output : outputs)
        names += (names.empty() ? "" : ", ") + output->get_name();
      return "nothing to record: give at least one of " + names;
    }
    const auto to_standard_output = [](const CLI::Option* output) {
      return given(output) && output->as<std::string>() == standard_output_path;
    };
    // Counted before the pairs are compared, so two outputs given as - get this message and not
    // the one about sharing a file.
    if (std::count_if(outputs.begin(), outputs.end(), to_standard_output) > 1)
      return "only one output can go to standard output (-)";
    // Two outputs in one file would leave only the later, the earlier lost without a word.
    for (auto first = outputs.begin(); first != outputs.end(); ++first) {
      if (!given(*first)) continue;
      // Starting after first visits each pair once and never compares an output with itself.
      for (auto second = first + 1; second != outputs.end(); ++second) {
        if (!given(*second)) continue;
        const std::string a = (*first)->as<std::string>(), b = (*second)->as<std::string>();
        if (same_output_file(a, b)) {
          return (*first)->get_name() + " " + a + " and " + (*second)->get_name() + " " + b +
                 " name one file: give each output a file of its own";
        }
      }
    }
    return {};
  }

  // Meant for after a successful parse. Optional fields stay empty for options not given, which is
  // how run_recorder knows to skip an output or, without --at, to take the moment the performance
  // begins.
  RecorderOptions options() const {
    RecorderOptions options;
    if (given(png_option)) options.png_path = png;
    if (given(at_option)) options.png_at_seconds = at_seconds;
    if (given(png_size_option)) options.png_size = parse_picture_size(png_size);
    if (given(wav_option)) options.wav_path = wav;
    if (given(tones_option)) options.tones_path = tones;
    if (given(score_option)) options.score_path = score;
    if (given(icon_option)) options.icon_path = icon;
    if (given(icon_size_option)) options.icon_size_px = icon_size_px;
    options.icon_maskable = icon_maskable;
    if (given(video_option)) options.video_path = video;
    if (given(video_size_option)) {
      const auto size = parse_picture_size(video_size_text);
      // Dereferenced without a test because video_size() refuses, during the parse, text that
      // parse_picture_size cannot read.
      options.video.width = size->width;
      options.video.height = size->height;
    }
    options.video.frames_per_second = frames_per_second;
    return options;
  }
};

}  // namespace

// Splits at the first x and wants plain digits on both sides: 1280x960 gives 1280 and 960, while
// 1280x960x2 fails because the height's digits stop at the second x. Limits are left to the
// callers, so 0x0 parses.
std::optional<PictureSize> parse_picture_size(std::string_view text) {
  const auto whole = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, fault] = std::from_chars(digits.data(), end, value);
    // The empty test comes first because front() needs a character. The digit test refuses the
    // minus sign from_chars would accept, and fault catches numbers that overflow an int.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front())) ||
        fault != std::errc{} || stop != end)
      return std::nullopt;
    return value;
  };
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = whole(text.substr(0, x));
  // With x as the last character this is an empty view, which whole() refuses.
  const auto height = whole(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return PictureSize{*width, *height};
}

std::string check_video_path(const std::string& path) {
  // Standard output, a FIFO or a device takes whatever it is given under any name.
  struct stat found = {};
  // stat follows symbolic links, so a link to a device counts as a device. When stat fails, as for
  // a file not yet created, the name's ending decides; regular files and directories go the same
  // way.
  if (path == standard_output_path ||
      (::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode))) {
    return {};
  }
  if (!video_format_named(path)) {
    return "the file name must end in .mp4 (H.264 and AAC) or .webm (VP9 and Opus): " + path;
  }
  return {};
}

std::optional<RecorderOptions> parse_recorder_arguments(const std::vector<std::string>& args,
                                                        std::string& error) {
  CommandLine command_line;
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // CLI11 reports help and version requests by throwing, and both types derive from ParseError,
    // so their handlers have to stand before the general one. They return without reaching
    // outputs_error(), which lets --help stand without an output.
    command_line.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    RecorderOptions options;
    options.help = true;
    return options;
  } catch (const CLI::CallForVersion&) {
    RecorderOptions options;
    options.version = true;
    return options;
  } catch (const CLI::ParseError& failure) {
    error = failure.what();
    return std::nullopt;
  }
  // Assigned on success too, which clears any text the caller left in error.
  error = command_line.outputs_error();
  if (!error.empty()) return std::nullopt;
  return command_line.options();
}

std::string recorder_version() {
  // Beginning with a std::string makes each + an append. The text ends with the notice's own
  // newline, so run_recorder prints it as it is.
  return std::string(recorder_program_name) + " " + LILYPADS_VERSION + "\n" + licence_notice;
}

std::string recorder_usage() {
  // Builds a whole CommandLine just for its declarations; nothing is parsed.
  return CommandLine{}.app.help();
}

}  // namespace lilypads
