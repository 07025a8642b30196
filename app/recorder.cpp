/*
 * Parses the command line by hand, runs the show once, and makes every requested output from that
 * one recording. run_recorder drives it: parsing comes first, so a usage error, --help or
 * --version ends the program before the show is run. The recording is then read by the functions
 * that pick a screen, cut the icon, list the tones, draw the score, render the sound and write the
 * video. Writers report failure as text, with an empty string for success, and one failed output
 * does not stop the next.
 */
#include "app/recorder.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/score.h"
#include "platform/host/output_file.h"
#include "platform/sharp_scale.h"
#include "platform/speaker_synth.h"
#include "show/show.h"
#include "show/state.h"

#ifndef LILYPADS_VERSION
#define LILYPADS_VERSION "unknown"
#endif

namespace lilypads {

namespace {

constexpr const char* program_name = "lilypads-record";
constexpr int usage_status = 2;
constexpr int failure_status = 1;

// The whole text must be one number: reading "12" reaches the end of the stream, while "12s" or
// "12 " leaves a character behind, so eof() is false and the value is refused.
std::optional<double> parse_seconds(const std::string& text) {
  std::istringstream in(text);
  double seconds = 0.0;
  in >> seconds;
  if (!in || !in.eof() || !std::isfinite(seconds) || seconds < 0.0) return std::nullopt;
  return seconds;
}

// A whole number of pixels from 1 to max_px, digits only.
std::optional<int> parse_pixels(const std::string& text, int max_px) {
  // The limit of five characters comes before stoi, which would throw on a number too large for an
  // int; 99999 is the largest that gets through. Leading zeros count towards the five, so "00016"
  // is 16 but "000016" is refused.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int pixels = std::stoi(text);
  if (pixels < 1 || pixels > max_px) return std::nullopt;
  return pixels;
}

std::optional<PictureSize> parse_picture_size(const std::string& text) {
  // The first x separates the sides. In "1x2x3" the height text is "2x3", which parse_pixels
  // refuses for its x; an empty side, as in "x200", is refused too.
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const auto width = parse_pixels(text.substr(0, x), picture_max_side_px);
  const auto height = parse_pixels(text.substr(x + 1), picture_max_side_px);
  if (!width || !height) return std::nullopt;
  return PictureSize{*width, *height};
}

// About the singer (columns 133 to 186, rows 117 to 184) with a little sky and ground: 92 x 77
// screen pixels, square on a 4:3 display, whose pixels are 1.2 times taller than wide.
constexpr ScreenRect singer_rect{114, 112, 92, 77};

// Returns an empty string on success and otherwise the OutputFile's message. A null stream means
// the file could not be opened, so it is tested before the write.
std::string write_text(const std::string& path, const std::string& text) {
  OutputFile file(path);
  if (file.stream() == nullptr) return file.error();
  std::fwrite(text.data(), 1, text.size(), file.stream());
  return file.commit() ? std::string{} : file.error();
}

}  // namespace

std::string recorder_usage() {
  return "Usage: lilypads-record [--png FILE [--at SECONDS] [--png-size WxH]] [--wav FILE]\n"
         "                       [--tones FILE] [--score FILE.svg] [--icon FILE [--icon-size N]]\n"
         "                       [--video FILE.mp4 [--size WxH] [--fps N]]\n"
         "Runs the lilypads show on a virtual clock and writes it to files.\n"
         "  --png FILE      the screen as a 320x200 PNG at --at SECONDS from program start\n"
         "                  (default: when the performance begins)\n"
         "  --png-size WxH  the PNG scaled sharp bilinear to W x H, in RGB (1280x960 is 4:3)\n"
         "  --wav FILE      the whole run's sound, 48 kHz mono 16-bit\n"
         "  --tones FILE    every tone queued, as CSV\n"
         "  --score FILE    a piano roll of the whole song, as SVG\n"
         "  --icon FILE     the singer from the finished scene, as a square RGB PNG\n"
         "  --icon-size N   the icon's width and height (16 to 1024, default 256)\n"
         "  --video FILE    the whole run as an MP4 video (H.264 and AAC)\n"
         "  --size WxH      the video's size, 4:3 (default 1440x1080)\n"
         "  --fps N         the video's frame rate (default 60)\n"
         "  --help          show this text\n"
         "  --version       show the version\n";
}

// Walks the arguments once from left to right, and stops at the first one it cannot accept with
// error set. Rules that tie two options together wait until after the loop, so that "--at 5 --png
// a.png" works as well as the reverse order.
std::optional<RecorderOptions> parse_recorder_arguments(const std::vector<std::string>& args,
                                                        std::string& error) {
  RecorderOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // This reference is bound before value() moves i on, so messages still name the option and not
    // its value.
    const std::string& arg = args[i];
    // Takes the next argument and advances i past it, so the loop does not read the value as an
    // option. The value is taken whatever it looks like: in "--png --wav" the file is named
    // "--wav".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    // Refuses a second path for the same output, where a plain assignment would silently drop the
    // first. The test relies on the slot being empty until its option is met.
    auto take_path = [&](std::optional<std::string>& slot) {
      if (slot) {
        error = arg + " given twice";
        return false;
      }
      slot = value();
      return slot.has_value();
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--png") {
      if (!take_path(options.png_path)) return std::nullopt;
    } else if (arg == "--wav") {
      if (!take_path(options.wav_path)) return std::nullopt;
    } else if (arg == "--tones") {
      if (!take_path(options.tones_path)) return std::nullopt;
    } else if (arg == "--score") {
      if (!take_path(options.score_path)) return std::nullopt;
    } else if (arg == "--icon") {
      if (!take_path(options.icon_path)) return std::nullopt;
    } else if (arg == "--icon-size") {
      const auto text = value();
      if (!text) return std::nullopt;
      // parse_pixels covers the form and the upper limit, so the lower one is tested here: "8"
      // parses but is below 16 and is refused.
      options.icon_size_px = parse_pixels(*text, icon_max_size_px);
      if (!options.icon_size_px || *options.icon_size_px < icon_min_size_px) {
        error = "--icon-size needs a whole number of pixels from 16 to 1024: " + *text;
        return std::nullopt;
      }
    } else if (arg == "--png-size") {
      const auto text = value();
      if (!text) return std::nullopt;
      options.png_size = parse_picture_size(*text);
      if (!options.png_size) {
        error = "--png-size needs WxH, each from 1 to 8192 pixels: " + *text;
        return std::nullopt;
      }
    } else if (arg == "--video") {
      if (!take_path(options.video_path)) return std::nullopt;
      error = check_video_path(*options.video_path);
      if (!error.empty()) return std::nullopt;
    } else if (arg == "--size" || arg == "--fps") {
      const auto text = value();
      if (!text) return std::nullopt;
      // Both functions work on options.video and answer with an error text, so one test after them
      // serves for either option.
      error = arg == "--size" ? parse_video_size(*text, options.video)
                              : parse_video_fps(*text, options.video);
      if (!error.empty()) return std::nullopt;
    } else if (arg == "--at") {
      const auto text = value();
      if (!text) return std::nullopt;
      options.png_at_seconds = parse_seconds(*text);
      if (!options.png_at_seconds) {
        error = "--at needs a number of seconds, 0 or more: " + *text;
        return std::nullopt;
      }
    } else {
      error = "unknown argument: " + arg;
      return std::nullopt;
    }
  }
  // Help and version leave before the checks below, so "--help" alone does not fail for want of an
  // output.
  if (options.help || options.version) return options;
  if (options.png_at_seconds && !options.png_path) {
    error = "--at goes with --png";
    return std::nullopt;
  }
  if (options.png_size && !options.png_path) {
    error = "--png-size goes with --png";
    return std::nullopt;
  }
  if (options.icon_size_px && !options.icon_path) {
    error = "--icon-size goes with --icon";
    return std::nullopt;
  }
  if (!options.png_path && !options.wav_path && !options.tones_path && !options.score_path &&
      !options.icon_path && !options.video_path) {
    error =
        "nothing to record: give at least one of --png, --wav, --tones, --score, --icon, --video";
    return std::nullopt;
  }
  return options;
}

// The state is reset before the run, so a second recording in the same process does not begin from
// what the first left behind.
offline::Recording record_show() {
  reset_show_state();
  return offline::record([] { run_show(); });
}

std::int64_t clock_at_seconds(double seconds) {
  // llround takes halves away from zero, where a plain cast would cut the fraction off and could
  // land one clock early.
  return std::llround(seconds * static_cast<double>(timer_clock_hz));
}

std::int64_t performance_start_clock(const offline::Recording& recording) {
  // A run without tones has no first tone to read, so its end stands in as the start of the
  // performance.
  return recording.tones.empty() ? recording.end_clock : recording.tones.front().queued_clock;
}

std::vector<Rgb> singer_icon(const Framebuffer& screen, int size_px) {
  // The 92 x 77 crop goes into a square without looking stretched: 77 rows, each 1.2 times as tall
  // as a column is wide, come to 92.4 column widths against 92.
  return scale_screen_rgb(screen, singer_rect, size_px, size_px);
}

std::string tone_list_csv(const offline::Recording& recording) {
  std::string csv = "queued_period,start_period,frequency,periods\n";
  for (const Tone& tone : recording.tones) {
    // Clocks become whole tone periods by integer division, which drops any remainder.
    csv += std::to_string(tone.queued_clock / clocks_per_tone_period) + ',' +
           std::to_string(tone.start_clock / clocks_per_tone_period) + ',' +
           std::to_string(tone.frequency_hz) + ',' + std::to_string(tone.periods) + '\n';
  }
  return csv;
}

std::vector<std::int16_t> render_recording(const offline::Recording& recording,
                                           std::int32_t sample_rate_hz) {
  // The length comes from the end of the run and not from the last tone, so any pause after that
  // tone is part of the sound.
  std::vector<std::int16_t> samples(
      static_cast<std::size_t>(sample_at_or_after_clock(recording.end_clock, sample_rate_hz)));
  // A new speaker state for each call keeps one rendering from affecting the next.
  SpeakerState state = make_speaker_state(sample_rate_hz);
  render_speaker(recording.tones, state, samples);
  return samples;
}

int run_recorder(const std::vector<std::string>& args) {
  std::string error;
  const auto options = parse_recorder_arguments(args, error);
  if (!options) {
    // After a mistake the usage goes to standard error with the message; when asked for with
    // --help it goes to standard output.
    std::cerr << program_name << ": " << error << "\n" << recorder_usage();
    return usage_status;
  }
  if (options->help) {
    std::cout << recorder_usage();
    return 0;
  }
  if (options->version) {
    std::cout << program_name << " " << LILYPADS_VERSION << "\n";
    return 0;
  }

  const offline::Recording recording = record_show();
  // A run that failed leaves with its own exit status before any output is written, so no file is
  // made from a broken recording.
  if (!recording.failure_report.empty()) {
    std::cerr << recording.failure_report;
    return recording.exit_status;
  }

  int status = 0;
  // Keeps the first failure from being forgotten: status is set to 1 here and is not set back, so
  // a later output that succeeds does not hide it.
  auto report = [&](const std::string& write_error) {
    if (write_error.empty()) return;
    std::cerr << program_name << ": " << write_error << "\n";
    status = failure_status;
  };
  if (options->png_path) {
    // A time of 0 given with --at still counts as given, because the test asks whether the
    // optional holds a value and not what the value is.
    const std::int64_t clock = options->png_at_seconds ? clock_at_seconds(*options->png_at_seconds)
                                                       : performance_start_clock(recording);
    const Framebuffer& screen = offline::screen_at(recording, clock);
    if (options->png_size) {
      const auto [width, height] = *options->png_size;
      report(write_rgb_png(*options->png_path, width, height,
                           scale_screen_rgb(screen, ScreenRect{}, width, height)));
    } else {
      report(write_screen_png(*options->png_path, screen));
    }
  }
  if (options->icon_path) {
    const int size_px = options->icon_size_px.value_or(icon_default_size_px);
    // The icon is cut from the screen at the start of the performance whatever --at says, as that
    // option moves the PNG alone.
    const Framebuffer& scene = offline::screen_at(recording, performance_start_clock(recording));
    report(write_rgb_png(*options->icon_path, size_px, size_px, singer_icon(scene, size_px)));
  }
  if (options->tones_path) report(write_text(*options->tones_path, tone_list_csv(recording)));
  if (options->score_path) report(write_text(*options->score_path, score_svg(recording)));
  if (options->wav_path) {
    // The same rate goes to the renderer and to the WAV writer; if they differed, the file would
    // play at the wrong speed and pitch.
    report(write_wav(*options->wav_path, recording_sample_rate_hz,
                     render_recording(recording, recording_sample_rate_hz)));
  }
  if (options->video_path) report(write_video(*options->video_path, recording, options->video));
  return status;
}

}  // namespace lilypads
