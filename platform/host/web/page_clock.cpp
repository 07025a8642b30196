#include "platform/host/web/page_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/timeline.h"

namespace lilypads::web {

namespace {

// A first feed is a few milliseconds of work; 60 ms leave room for a busy page.
constexpr std::int64_t start_margin_ms = 60;
// Three seconds: twice the period of a hidden tab's throttled timers, and a second more for an
// engine that reports its context's time up to a second late while its output plays on (WebKit
// on a busy machine), which the feed takes for the sound being heard.
constexpr std::int64_t feed_lead_ms = 3000;

std::int64_t clocks_in_ms(PageMs ms) {
  return static_cast<std::int64_t>(
      std::floor(ms * static_cast<double>(timer_clock_hz) / milliseconds_per_second));
}

void go_monotonic(PageClock& clock, PageMs now_ms) {
  clock.source = PageClock::Source::monotonic;
  clock.base_clock = clock.latest_clock;
  clock.base_ms = now_ms;
}

}  // namespace

std::int64_t clock_of_frame(std::int64_t frame, std::int64_t start_frame,
                            std::int32_t sample_rate_hz) {
  return frame <= start_frame ? 0 : clock_of_sample(frame - start_frame, sample_rate_hz);
}

std::int64_t start_margin_frames(std::int32_t sample_rate_hz) {
  return std::int64_t{sample_rate_hz} * start_margin_ms / 1000;
}

std::int64_t feed_lead_samples(std::int32_t sample_rate_hz) {
  return std::int64_t{sample_rate_hz} * feed_lead_ms / 1000;
}

PageClock start_on_audio(std::int32_t sample_rate_hz, std::int64_t frame_now, PageMs now_ms,
                         std::int64_t from_clock) {
  PageClock clock;
  clock.source = PageClock::Source::audio;
  clock.sample_rate_hz = sample_rate_hz;
  clock.start_frame = frame_now + start_margin_frames(sample_rate_hz) -
                      sample_at_or_after_clock(from_clock, sample_rate_hz);
  clock.last_frame = frame_now;
  clock.last_frame_ms = now_ms;
  clock.latest_clock = from_clock;
  clock.anchored = true;
  return clock;
}

PageClock start_on_monotonic(PageMs now_ms, std::int64_t from_clock) {
  PageClock clock;
  clock.latest_clock = from_clock;
  go_monotonic(clock, now_ms);
  return clock;
}

PageClock start_awaiting_audio(std::int32_t sample_rate_hz, std::int64_t frame_now, PageMs now_ms,
                               std::int64_t from_clock) {
  PageClock clock = start_on_monotonic(now_ms, from_clock);
  clock.sample_rate_hz = sample_rate_hz;
  clock.last_frame = frame_now;
  clock.last_frame_ms = now_ms;
  return clock;
}

bool holds_start(const PageClock& clock) {
  return clock.source == PageClock::Source::audio && !clock.audio_moved;
}

std::int64_t read_clock(PageClock& clock, PageMs now_ms, std::int64_t audio_frame) {
  using Source = PageClock::Source;
  if (clock.source == Source::stopped) return 0;
  const bool frame_moved = clock.sample_rate_hz > 0 && audio_frame > clock.last_frame;
  const PageMs stall_limit_ms = clock.audio_moved ? audio_stall_limit_ms : audio_start_limit_ms;
  // A context holding the show's start that moves short of the show's first sample has not
  // played any of it: some engines render a few quanta, then stand still for a second while
  // their output starts. Its start limit still runs from the start.
  const bool plays_the_show =
      frame_moved &&
      (clock.source != Source::audio || clock.audio_moved ||
       clock_of_frame(audio_frame, clock.start_frame, clock.sample_rate_hz) > clock.latest_clock);
  if (frame_moved) clock.last_frame = audio_frame;
  if (plays_the_show) {
    clock.last_frame_ms = now_ms;
    clock.audio_moved = true;
  }
  std::int64_t now = clock.latest_clock;
  if (clock.source == Source::audio) {
    if (frame_moved) {
      now = clock_of_frame(audio_frame, clock.start_frame, clock.sample_rate_hz);
    } else if (now_ms - clock.last_frame_ms > stall_limit_ms) {
      // The context stood still since last_frame_ms: the show went on meanwhile, unless the
      // context never moved, in which case the show held its start until now.
      go_monotonic(clock, clock.audio_moved ? clock.last_frame_ms : now_ms);
      now = clock.base_clock + clocks_in_ms(now_ms - clock.base_ms);
    }
  } else {
    now = clock.base_clock + clocks_in_ms(now_ms - clock.base_ms);
    if (frame_moved) {
      clock.source = Source::audio;
      now = std::max(now, clock.latest_clock);
      const std::int64_t played_on =
          clock_of_frame(audio_frame, clock.start_frame, clock.sample_rate_hz);
      if (clock.anchored && std::abs(played_on - now) <= clocks_in_ms(audio_played_on_limit_ms)) {
        // Only the context's time stood still, not its output: the sound stays where it was.
        now = played_on;
      } else {
        // The sound is back: it takes the show on from here.
        clock.start_frame = audio_frame - sample_at_or_after_clock(now, clock.sample_rate_hz);
        clock.reanchored = true;
        clock.anchored = true;
      }
    }
  }
  clock.latest_clock = std::max(clock.latest_clock, now);
  return clock.latest_clock;
}

FeedPlan plan_feed(std::int64_t next_sample, std::int64_t heard_sample, std::int64_t lead_samples) {
  FeedPlan plan;
  plan.skip = std::max<std::int64_t>(0, heard_sample - next_sample);
  plan.render = std::max<std::int64_t>(0, heard_sample + lead_samples - next_sample - plan.skip);
  return plan;
}

}  // namespace lilypads::web
