// The web page's show clock and its sound feed. The show has already run ahead on a virtual
// clock (bridge.h); the page plays what it produced. While sound plays, the show clock is the
// position of the sound being heard: the audio context's frame, less the frame that sounds show
// sample 0. The picture shown is the screen at that clock, so what is seen matches what is
// heard. Without sound, or while the sound stalls, performance.now() carries the show on from
// where it stands; sound that comes back, or comes late for the first time, takes over at the
// clock it finds.
//
// Pure: every call is told the readings of the page's clocks, so tests can drive it.
#pragma once

#include <cstdint>

#include "platform/host/playback/sound_hold.h"

namespace lilypads::web {

// performance.now(): milliseconds from any fixed origin.
using PageMs = double;

inline constexpr double milliseconds_per_second = 1000.0;

// How long the audio context may stand still before the clock carries on without it: a
// stalled or interrupted context (a phone taking the sound away), never a slow callback.
inline constexpr PageMs audio_stall_limit_ms = static_cast<PageMs>(playback::longest_sound_hold_ms);

// How far from where the show stands a context's time may come back after standing still for
// it to have played on meanwhile: some engines update the time the page reads only now and
// then while their output runs on. Such a context keeps the sound where it was; one that comes
// back further off stood still for real, and the sound takes the show on from where it stands.
// Well under audio_stall_limit_ms, by which a context that stood still for real falls behind.
inline constexpr PageMs audio_played_on_limit_ms = 100.0;

// How long a newly started audio context may stand still before the show starts without it:
// some engines report a running context whose time does not move for most of a second while
// its output starts. Until then the show holds at its first clock, so no first note is cut.
inline constexpr PageMs audio_start_limit_ms = 1500.0;

struct PageClock {
  enum class Source { stopped, audio, monotonic };
  Source source = Source::stopped;
  std::int32_t sample_rate_hz = 0;  // the audio context's rate; 0 without sound
  std::int64_t start_frame = 0;     // audio: the context frame that sounds show sample 0

  std::int64_t last_frame = -1;  // audio: the latest context frame seen, and when
  PageMs last_frame_ms = 0.0;

  std::int64_t base_clock = 0;  // monotonic: the show clock stood at base_clock at base_ms
  PageMs base_ms = 0.0;

  std::int64_t latest_clock = 0;  // the largest value read_clock has given
  bool reanchored = false;        // read_clock moved start_frame: the sound fed is out of date
  bool anchored = false;          // start_frame places the show on the context's frames
  bool audio_moved = false;       // the context has played some of the show since the clock began
};

// The show clock of an audio frame, the show starting at start_frame: 0 before it.
std::int64_t clock_of_frame(std::int64_t frame, std::int64_t start_frame,
                            std::int32_t sample_rate_hz);

// Starts a clock on the audio context at rate sample_rate_hz, whose frame stands at frame_now
// at now_ms: show clock from_clock (0 from program start) sounds start_margin_frames later, so
// the first samples fed reach the context before it plays them.
PageClock start_on_audio(std::int32_t sample_rate_hz, std::int64_t frame_now, PageMs now_ms,
                         std::int64_t from_clock);
// Starts a clock on performance.now() alone, at show clock from_clock at now_ms.
PageClock start_on_monotonic(PageMs now_ms, std::int64_t from_clock);
// Starts a clock on performance.now() for a page whose audio context at sample_rate_hz is not
// running yet (its frame standing at frame_now): once the frame moves, the sound takes the show
// on from the clock it finds, as after a stall.
PageClock start_awaiting_audio(std::int32_t sample_rate_hz, std::int64_t frame_now, PageMs now_ms,
                               std::int64_t from_clock);

// Whether an audio clock still holds the show at its first clock, its context not having played
// any of the show yet (its frame still short of the show's first sample).
bool holds_start(const PageClock& clock);

// The frames between starting the audio clock and show sample 0: enough for the first feed to
// be rendered and posted.
std::int64_t start_margin_frames(std::int32_t sample_rate_hz);

// The show clock at now_ms, the audio context's frame then being audio_frame (-1 without sound).
// Never goes backwards; 0 for a stopped clock. An audio clock whose frame has not moved for
// audio_stall_limit_ms goes over to the monotonic clock, from where the show would stand had it
// gone on meanwhile; one whose frame has not yet reached the show's first sample waits
// audio_start_limit_ms from its start, then the show sets off from its first clock. A monotonic
// clock of a page with sound whose frame moves (again) goes over to the sound, moving
// start_frame so that the sound carries on from the clock it finds (and sets reanchored), unless
// the sound was placed before and its frame comes back within audio_played_on_limit_ms of the
// show clock: then it played on, and stays where it was.
std::int64_t read_clock(PageClock& clock, PageMs now_ms, std::int64_t audio_frame);

// What one feed of the sound should do: skip (render and drop) samples that can no longer be
// heard, then render samples more, from show sample next_sample, the sound being heard at
// show sample heard_sample.
struct FeedPlan {
  std::int64_t skip = 0;
  std::int64_t render = 0;
  friend bool operator==(const FeedPlan&, const FeedPlan&) = default;
};
FeedPlan plan_feed(std::int64_t next_sample, std::int64_t heard_sample, std::int64_t lead_samples);

// How far ahead of the sound heard the feed renders: longer than a hidden tab's timers sleep
// (about a second), so the sound never runs dry while the page is out of sight.
std::int64_t feed_lead_samples(std::int32_t sample_rate_hz);

}  // namespace lilypads::web
