#include "app/record/recorder.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "app/files/output_file.h"
#include "app/files/png_file.h"
#include "app/files/wav_file.h"
#include "app/record/score.h"
#include "app/video/video_module.h"
#include "platform/sharp_scale.h"
#include "platform/speaker_synth.h"
#include "show/show.h"
#include "show/singer.h"
#include "show/state.h"

namespace lilypads {

namespace {

constexpr int usage_status = 2;
constexpr int failure_status = 1;

// The singer's box in the middle of 92 x 77 screen pixels, with a little sky and ground about it:
// square on a 4:3 display, whose pixels are 1.2 times taller than wide.
constexpr int icon_crop_width_px = 92;
constexpr int icon_crop_height_px = 77;
// The crop's width less its height as they show on a 4:3 display, both times screen_width *
// screen_height so as to stay whole: less than one screen column either way.
constexpr int icon_crop_shown_width_less_height =
    icon_crop_width_px * display_aspect_width * screen_height -
    icon_crop_height_px * display_aspect_height * screen_width;
constexpr int one_screen_column_shown = display_aspect_width * screen_height;
static_assert(-one_screen_column_shown < icon_crop_shown_width_less_height &&
                  icon_crop_shown_width_less_height < one_screen_column_shown,
              "the icon crop is square on a 4:3 display");
constexpr ScreenRect singer_rect{
    (singer_top_left.x + singer_bottom_right.x + 1 - icon_crop_width_px) / 2,
    (singer_top_left.y + singer_bottom_right.y + 1 - icon_crop_height_px) / 2, icon_crop_width_px,
    icon_crop_height_px};
static_assert(singer_rect.left >= 0 && singer_rect.left <= singer_top_left.x &&
                  singer_rect.top <= singer_top_left.y &&
                  singer_rect.left + singer_rect.width > singer_bottom_right.x &&
                  singer_rect.top + singer_rect.height > singer_bottom_right.y,
              "the icon holds the whole singer");

// The maskable icon's crop: 120 x 100 screen pixels, square on a 4:3 display, as low as the screen
// goes, so that launchers which keep only the middle circle of 80% of the icon's width keep the
// singer's eyes, face and body whole. Only the outer tips of the lowest leg piece reach past that
// circle, by under 2% of the icon's width: the singer stands too near the screen's bottom for a
// crop about its middle.
constexpr int maskable_crop_width_px = 120;
constexpr int maskable_crop_height_px = 100;
static_assert(maskable_crop_width_px * display_aspect_width * screen_height ==
                  maskable_crop_height_px * display_aspect_height * screen_width,
              "the maskable crop is square on a 4:3 display");
constexpr ScreenRect maskable_rect{
    (singer_top_left.x + singer_bottom_right.x + 1 - maskable_crop_width_px) / 2,
    screen_height - maskable_crop_height_px, maskable_crop_width_px, maskable_crop_height_px};
static_assert(maskable_rect.left >= 0 && maskable_rect.left + maskable_rect.width <= screen_width &&
                  maskable_rect.top <= singer_top_left.y,
              "the maskable crop lies on the screen and holds the singer");

std::string write_text(const std::string& path, const std::string& text) {
  OutputFile file(path);
  if (file.stream() == nullptr) return file.error();
  if (!file.write(text.data(), text.size())) return file.error();
  return file.commit() ? std::string{} : file.error();
}

}  // namespace

virtual_host::Run record_show() {
  return virtual_host::run(run_show, virtual_host::resetting(reset_show_state));
}

std::int64_t clock_at_seconds(double seconds) {
  return std::llround(seconds * static_cast<double>(timer_clock_hz));
}

std::int64_t performance_start_clock(const virtual_host::Run& recording) {
  return recording.tones.empty() ? recording.end_clock : recording.tones.front().queued_clock;
}

std::vector<Rgb> singer_icon(const Framebuffer& screen, int size_px, bool maskable) {
  return scale_screen_rgb(screen, maskable ? maskable_rect : singer_rect, size_px, size_px);
}

std::string tone_list_csv(const virtual_host::Run& recording) {
  std::string csv = "queued_period,start_period,frequency,periods\n";
  for (const Tone& tone : recording.tones) {
    csv += std::to_string(tone.queued_clock / clocks_per_tone_period) + ',' +
           std::to_string(tone.start_clock / clocks_per_tone_period) + ',' +
           std::to_string(tone.frequency_hz) + ',' + std::to_string(tone.periods) + '\n';
  }
  return csv;
}

int run_recorder(const std::vector<std::string>& args) {
  std::string error;
  const auto options = parse_recorder_arguments(args, error);
  if (!options) {
    std::cerr << recorder_program_name << ": " << error << " (see " << recorder_program_name
              << " --help)\n";
    return usage_status;
  }
  if (options->help) {
    std::cout << recorder_usage();
    return 0;
  }
  if (options->version) {
    std::cout << recorder_version();
    return 0;
  }

  const virtual_host::Run recording = record_show();
  if (!recording.failure_report.empty()) {
    std::cerr << recording.failure_report;
    return recording.exit_status;
  }

  int status = 0;
  auto report = [&](const std::string& write_error) {
    if (write_error.empty()) return;
    std::cerr << recorder_program_name << ": " << write_error << "\n";
    status = failure_status;
  };
  if (options->png_path) {
    const std::int64_t clock = options->png_at_seconds ? clock_at_seconds(*options->png_at_seconds)
                                                       : performance_start_clock(recording);
    const Framebuffer& screen = virtual_host::screen_at(recording, clock);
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
    const Framebuffer& scene =
        virtual_host::screen_at(recording, performance_start_clock(recording));
    report(write_rgb_png(*options->icon_path, size_px, size_px,
                         singer_icon(scene, size_px, options->icon_maskable)));
  }
  if (options->tones_path) report(write_text(*options->tones_path, tone_list_csv(recording)));
  if (options->score_path) report(write_text(*options->score_path, score_svg(recording)));
  if (options->wav_path) {
    SpeakerState speaker = make_speaker_state(show_sample_rate_hz);
    report(write_wav(
        *options->wav_path, show_sample_rate_hz,
        recording_sample_count(recording, show_sample_rate_hz),
        [&](std::span<std::int16_t> block) { render_speaker(recording.tones, speaker, block); }));
  }
  if (options->video_path)
    report(write_video_in_module(*options->video_path, recording, options->video));
  return status;
}

}  // namespace lilypads
