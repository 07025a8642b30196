// The page's side of the web host: the show has run ahead on the virtual-clock host, and the
// page's script (page/) plays it through these functions. The script hands in its clocks'
// readings and the canvas size; this side decides the show clock, the picture and the samples.
// Clocks and sample counts cross as doubles, which hold them exactly.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/host/playback/prepared_run.h"
#include "platform/host/virtual/virtual_host.h"
#include "platform/host/web/bridge.h"
#include "platform/host/web/page_clock.h"
#include "platform/screen.h"
#include "platform/sharp_scale.h"
#include "platform/speaker_synth.h"
#include "platform/timeline.h"

namespace lilypads {

namespace {

// The longest stretch the sound renders in one call, in seconds: the feed's lead and then some.
constexpr std::int64_t max_feed_seconds = 4;
constexpr float full_scale = 32768.0f;

struct Page {
  virtual_host::Run ahead;
  ScreenPlayer player;
  std::int64_t shown_clock = 0;
  std::int64_t wake_clock = 0;
  ScaledPicture picture{PixelFormat::rgba_bytes};
  PixelRect box;
  PixelRect redrawn;
  web::PageClock clock;

  SpeakerState speaker;
  std::vector<Tone> tones;
  std::int64_t end_sample = 0;
  std::int64_t fed_from = 0;
  std::vector<std::int16_t> pcm;
  std::vector<float> samples;
};

Page page;

std::int64_t whole(double value) {
  return static_cast<std::int64_t>(value);
}

}  // namespace

int web::prepare_page(void (*body)(), void (*reset_caller_state)()) {
  page.ahead = playback::prepare_run(body, reset_caller_state);
  return page.ahead.exit_status;
}

}  // namespace lilypads

using lilypads::page;

extern "C" {

// The show's constants the page works with.
EMSCRIPTEN_KEEPALIVE double lp_timer_clock_hz() {
  return static_cast<double>(lilypads::timer_clock_hz);
}
EMSCRIPTEN_KEEPALIVE int lp_screen_width() {
  return lilypads::screen_width;
}
EMSCRIPTEN_KEEPALIVE int lp_screen_height() {
  return lilypads::screen_height;
}

EMSCRIPTEN_KEEPALIVE double lp_pause_start() {
  return static_cast<double>(page.ahead.pause_start_clock);
}
EMSCRIPTEN_KEEPALIVE double lp_pause_deadline() {
  return static_cast<double>(page.ahead.pause_deadline_clock);
}
EMSCRIPTEN_KEEPALIVE double lp_end_clock() {
  return static_cast<double>(page.ahead.end_clock);
}
EMSCRIPTEN_KEEPALIVE const char* lp_failure_report() {
  return page.ahead.failure_report.c_str();
}

// The picture: the canvas is width x height device pixels; the screen fills its 4:3 box.
EMSCRIPTEN_KEEPALIVE void lp_resize(int width, int height) {
  page.box = lilypads::letterbox_4_3(std::max(1, width), std::max(1, height));
  page.picture.resize(page.box.width, page.box.height);
}
EMSCRIPTEN_KEEPALIVE int lp_box(int which) {
  const int parts[] = {page.box.x, page.box.y, page.box.width, page.box.height};
  return parts[which & 3];
}
// Brings the screen shown to show clock; returns 1 if it changed.
EMSCRIPTEN_KEEPALIVE int lp_show_clock(double clock) {
  page.shown_clock = lilypads::whole(clock);
  return lilypads::play_screen_to(page.player, page.ahead.screens, page.shown_clock) ? 1 : 0;
}
// Plays the run to show clock (screen, end): 2 when it has ended there, 1 when the screen shown
// changed, else 0; lp_wake_clock then gives the clock at which to look again.
EMSCRIPTEN_KEEPALIVE int lp_play_to(double clock) {
  page.shown_clock = lilypads::whole(clock);
  const lilypads::playback::PlayStep step =
      lilypads::playback::play_run_to(page.player, page.ahead, page.shown_clock);
  page.wake_clock = step.wake_clock;
  return step.ended ? 2 : step.picture_changed ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double lp_wake_clock() {
  return static_cast<double>(page.wake_clock);
}
// The end: the screen mode given back, so the picture is gone.
EMSCRIPTEN_KEEPALIVE void lp_show_black() {
  page.player.shown.fill(0);
}
EMSCRIPTEN_KEEPALIVE void lp_rewind() {
  page.player = lilypads::ScreenPlayer{};
  page.shown_clock = 0;
}
EMSCRIPTEN_KEEPALIVE double lp_shown_clock() {
  return static_cast<double>(page.shown_clock);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* lp_screen() {
  return page.player.shown.data();
}
// Redraws what changed in the scaled picture; returns the redrawn part's width (0: nothing).
EMSCRIPTEN_KEEPALIVE int lp_draw() {
  page.redrawn = page.picture.update(page.player.shown);
  return page.redrawn.width;
}
EMSCRIPTEN_KEEPALIVE int lp_redrawn(int which) {
  const int parts[] = {page.redrawn.x, page.redrawn.y, page.redrawn.width, page.redrawn.height};
  return parts[which & 3];
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* lp_pixels() {
  return page.picture.pixels();
}

// The show clock.
EMSCRIPTEN_KEEPALIVE void lp_clock_on_audio(int rate_hz, double frame_now, double now_ms,
                                            double from_clock) {
  page.clock = lilypads::web::start_on_audio(rate_hz, lilypads::whole(frame_now), now_ms,
                                             lilypads::whole(from_clock));
}
EMSCRIPTEN_KEEPALIVE void lp_clock_on_monotonic(double now_ms, double from_clock) {
  page.clock = lilypads::web::start_on_monotonic(now_ms, lilypads::whole(from_clock));
}
// The audio context is not running yet: performance.now() carries the show until it does.
EMSCRIPTEN_KEEPALIVE void lp_clock_awaiting_audio(int rate_hz, double frame_now, double now_ms,
                                                  double from_clock) {
  page.clock = lilypads::web::start_awaiting_audio(rate_hz, lilypads::whole(frame_now), now_ms,
                                                   lilypads::whole(from_clock));
}
EMSCRIPTEN_KEEPALIVE void lp_clock_stop() {
  page.clock = lilypads::web::PageClock{};
}
// audio_frame: the frame being heard, or -1 without sound.
EMSCRIPTEN_KEEPALIVE double lp_clock_read(double now_ms, double audio_frame) {
  return static_cast<double>(
      lilypads::web::read_clock(page.clock, now_ms, lilypads::whole(audio_frame)));
}
// Whether the show's samples have a place on the context's frames yet: until then none is fed.
EMSCRIPTEN_KEEPALIVE int lp_clock_anchored() {
  return page.clock.anchored ? 1 : 0;
}
// Whether the clock holds the show's start until the context's frame first moves.
EMSCRIPTEN_KEEPALIVE int lp_clock_holds_start() {
  return lilypads::web::holds_start(page.clock) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double lp_clock_start_frame() {
  return static_cast<double>(page.clock.start_frame);
}
// Whether the clock moved the sound since the last call: what was fed is out of date.
EMSCRIPTEN_KEEPALIVE int lp_clock_take_reanchored() {
  const bool moved = page.clock.reanchored;
  page.clock.reanchored = false;
  return moved ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double lp_key_end_clock(double key_clock) {
  return static_cast<double>(
      lilypads::playback::end_clock_for_key(page.ahead, lilypads::whole(key_clock)));
}

// The sound: the run's tones rendered from program start at rate_hz.
EMSCRIPTEN_KEEPALIVE void lp_sound_start(int rate_hz) {
  page.speaker = lilypads::make_speaker_state(rate_hz);
  page.tones = page.ahead.tones;
  page.end_sample = lilypads::sample_at_or_after_clock(page.ahead.end_clock, rate_hz);
  const auto most = static_cast<std::size_t>(lilypads::max_feed_seconds * rate_hz);
  page.pcm.assign(most, 0);
  page.samples.assign(most, 0.0f);
}
// The program ends at clock: the speaker is silenced there.
EMSCRIPTEN_KEEPALIVE void lp_sound_end_at(double clock) {
  const std::int64_t at = lilypads::whole(clock);
  lilypads::virtual_host::silence_timeline(page.tones, at);
  page.end_sample = std::min(page.end_sample,
                             lilypads::sample_at_or_after_clock(at, page.speaker.sample_rate_hz));
}
// What was fed is out of date (the clock moved the sound): the next feed renders again from the
// sound being heard, not from where the last feed stopped, so no stretch stays silent.
EMSCRIPTEN_KEEPALIVE void lp_sound_rewind() {
  page.speaker = lilypads::make_speaker_state(page.speaker.sample_rate_hz);
}
// Renders what the feed needs, the sound being played at show sample heard_sample; returns how
// many samples lp_sound_samples holds now, from show sample lp_sound_fed_from on.
EMSCRIPTEN_KEEPALIVE int lp_sound_feed(double heard_sample, double lead_samples) {
  const auto plan = lilypads::web::plan_feed(
      page.speaker.next_sample, lilypads::whole(heard_sample), lilypads::whole(lead_samples));
  const auto room = static_cast<std::int64_t>(page.pcm.size());
  for (std::int64_t skip = plan.skip; skip > 0;) {
    const std::int64_t n = std::min(skip, room);
    lilypads::render_speaker(page.tones, page.speaker,
                             std::span(page.pcm).first(static_cast<std::size_t>(n)));
    skip -= n;
  }
  page.fed_from = page.speaker.next_sample;
  const std::int64_t n =
      std::clamp<std::int64_t>(std::min(plan.render, page.end_sample - page.fed_from), 0, room);
  const auto count = static_cast<std::size_t>(n);
  lilypads::render_speaker(page.tones, page.speaker, std::span(page.pcm).first(count));
  for (std::size_t i = 0; i < count; ++i)
    page.samples[i] = static_cast<float>(page.pcm[i]) / lilypads::full_scale;
  return static_cast<int>(n);
}
EMSCRIPTEN_KEEPALIVE double lp_feed_lead_samples(int rate_hz) {
  return static_cast<double>(lilypads::web::feed_lead_samples(rate_hz));
}
EMSCRIPTEN_KEEPALIVE double lp_sound_fed_from() {
  return static_cast<double>(page.fed_from);
}
EMSCRIPTEN_KEEPALIVE const float* lp_sound_samples() {
  return page.samples.data();
}

}  // extern "C"
