// The desktop render path, driven by a simulated host, renderer and devices: requests of any
// size and timing play the recorder's samples; a request past what the renderer has got to, or a
// new device, breaks the sound off and back in with fades, losing no tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/host/desktop/playout.h"
#include "platform/speaker_synth.h"

namespace lilypads::desktop {
namespace {

constexpr std::int32_t rate_hz = 48'000;

// A few seconds of the kind of timeline the show makes: tones low and high, short and long,
// rests, back to back, and a pause before the last.
std::vector<Tone> song() {
  const std::int16_t frequencies_hz[] = {440, 0, 67, 2000, 523, 0, 37, 3951, 880, 150};
  const std::uint16_t periods[] = {99, 10, 594, 6, 187, 198, 99, 10, 300, 594};
  std::vector<Tone> tones;
  std::int64_t at = 7 * clocks_per_tone_period;
  for (std::size_t i = 0; i < std::size(periods); ++i) {
    if (i == std::size(periods) - 1) at += 100 * clocks_per_tone_period;
    Tone tone;
    tone.queued_clock = std::max<std::int64_t>(0, at - 4 * clocks_per_tone_period);
    tone.start_clock = at;
    tone.frequency_hz = frequencies_hz[i];
    tone.periods = periods[i];
    tone.end_clock = at + std::int64_t{periods[i]} * clocks_per_tone_period;
    at = tone.end_clock;
    tones.push_back(tone);
  }
  return tones;
}

// The middle of the song's long 67 Hz tone, where the tests break the sound off: a cut there
// would click without a fade.
std::int64_t middle_of_long_tone(const std::vector<Tone>& tones) {
  return (tones[2].start_clock + tones[2].end_clock) / 2;
}

std::int64_t song_samples(const std::vector<Tone>& tones) {
  return sample_at_or_after_clock(tones.back().end_clock, rate_hz) + rate_hz / 10;
}

// What the recorder writes: the whole timeline in one go.
std::vector<std::int16_t> recorded(const std::vector<Tone>& tones) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(song_samples(tones)));
  SpeakerState state = make_speaker_state(rate_hz);
  render_speaker(tones, state, samples);
  return samples;
}

std::int64_t clock_of(std::int64_t samples) {
  return clock_of_sample(samples, rate_hz);
}

// The playout of tones with its renderer, which renders ahead of the device before each
// request, unless a test says otherwise.
struct Sound {
  explicit Sound(const std::vector<Tone>& tones) { load_timeline(playout, tones); }
  Playout playout = make_playout(rate_hz);
  Renderer renderer = make_renderer(rate_hz);
  // Fills out in pieces of at most a second, each with the renderer ahead of it: the renderer
  // keeps at most render_ahead_ms ahead of what the device was handed.
  std::size_t fill(std::span<std::int16_t> out) {
    std::size_t handed = 0;
    for (std::size_t from = 0; from < out.size(); from += rate_hz) {
      render_ahead(playout, renderer, playout.handed_sample);
      handed += fill_request(playout,
                             out.subspan(from, std::min<std::size_t>(rate_hz, out.size() - from)));
    }
    return handed;
  }
  // The renderer renders up to show sample end and no further for now.
  void render_to(std::int64_t end) {
    const std::int64_t count = plan_render(playout, renderer, end, end - playout.window_end);
    ASSERT_EQ(count, end - playout.window_end);
    std::vector<std::int16_t> block(static_cast<std::size_t>(count));
    render_next(renderer, block);
    store_rendered(playout, block);
  }
};

// A device given samples up to the middle of the 67 Hz tone before it was lost: what that device
// heard. The playout then serves the device that replaces it.
std::vector<std::int16_t> heard_by_a_device_lost_mid_tone(Sound& sound,
                                                          const std::vector<Tone>& tones) {
  std::vector<std::int16_t> heard(
      static_cast<std::size_t>(sample_at_or_after_clock(middle_of_long_tone(tones), rate_hz)));
  sound.fill(heard);
  break_sound(sound.playout);
  return heard;
}

// Devices that ask steadily, a second at once, in uneven bursts of up to two seconds, and at
// sizes that fit nothing; the renderer renders ahead of it before each request or only now and
// then. Every sample is the
// recorder's.
TEST(DesktopPlayout, EveryDeviceHearsTheRecordersSamples) {
  struct Device {
    const char* name;
    std::vector<std::int64_t> request_sizes;  // repeated in turn
    std::size_t renders_every = 1;            // the renderer runs before every n-th request
  };
  const Device devices[] = {
      {"steady small buffers", {1024}},
      {"a null sink: a second at once", {48'000}},
      {"uneven bursts", {96'000, 1, 7, 48'000, 333}},
      {"odd sizes", {441, 1, 4095, 17}},
      {"steady buffers, the renderer now and then", {4096}, 20},
  };
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  for (const Device& device : devices) {
    SCOPED_TRACE(device.name);
    Sound sound(tones);
    std::vector<std::int16_t> heard;
    for (std::size_t i = 0; heard.size() < expected.size(); ++i) {
      const std::int64_t size =
          std::min<std::int64_t>(device.request_sizes[i % device.request_sizes.size()],
                                 static_cast<std::int64_t>(expected.size() - heard.size()));
      std::vector<std::int16_t> out(static_cast<std::size_t>(size), 1);
      if (i % device.renders_every == 0)
        render_ahead(sound.playout, sound.renderer, sound.playout.handed_sample);
      ASSERT_EQ(fill_request(sound.playout, out), out.size()) << "the renderer was ahead";
      heard.insert(heard.end(), out.begin(), out.end());
      EXPECT_EQ(rendered_until_clock(sound.playout),
                clock_of(static_cast<std::int64_t>(heard.size())));
    }
    EXPECT_EQ(heard, expected);
    EXPECT_LT(sound.renderer.tones.size(), tones.size()) << "tones long over are let go";
  }
}

// The renderer is only just ahead of each request, and renders on before the next: the device
// hears the recorder's samples, with no dip where the renderer had stopped, as a device served
// straight from the timeline would.
TEST(DesktopPlayout, ARendererOnlyJustAheadShapesNothingOnceItRendersOn) {
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  constexpr std::int64_t request_samples = 1024;
  const std::int64_t close_behind = request_samples + 2 * fade_samples(rate_hz);
  Sound sound(tones);
  std::vector<std::int16_t> heard;
  while (heard.size() < expected.size()) {
    const auto at = static_cast<std::int64_t>(heard.size());
    sound.render_to(std::max(sound.playout.window_end, at + close_behind));
    std::vector<std::int16_t> out(static_cast<std::size_t>(
        std::min<std::int64_t>(request_samples, static_cast<std::int64_t>(expected.size()) - at)));
    ASSERT_EQ(fill_request(sound.playout, out), out.size());
    heard.insert(heard.end(), out.begin(), out.end());
  }
  EXPECT_EQ(heard, expected);
}

// Where the sound stops and comes back: the samples before and after are the recorder's, the
// ones at the break fade to and from silence instead of jumping, and nothing is skipped.
void expect_break(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& expected,
                  std::size_t break_at, std::size_t gap, bool fades_out) {
  const auto fade = static_cast<std::size_t>(fade_samples(rate_hz));
  const auto peak = *std::max_element(expected.begin(), expected.end());
  ASSERT_GT(peak, 1000) << "the break falls inside a tone";
  ASSERT_EQ(heard.size(), expected.size() + gap);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const bool in_gap = i >= break_at && i < break_at + gap;
    const std::size_t source = i < break_at ? i : i - gap;
    const bool fading = (fades_out && i < break_at && i + fade >= break_at) ||
                        (i >= break_at + gap && source < break_at + fade);
    if (in_gap) {
      ASSERT_EQ(heard[i], 0) << "sample " << i;
    } else if (fading) {
      ASSERT_LE(std::abs(heard[i]), std::abs(expected[source]) + 1) << "sample " << i;
    } else {
      ASSERT_EQ(heard[i], expected[source]) << "sample " << i;
    }
  }
  // Next to the silence the sound is a whisper: no step a tone's edge would not make.
  if (fades_out) {
    EXPECT_LT(std::abs(heard[break_at - 1]), peak / 100);
  }
  EXPECT_LT(std::abs(heard[break_at + gap]), peak / 100);
}

// The renderer was kept from running while the device asked on: the device is given what was
// rendered, faded out, then silence, and the sound goes on where it stopped once the renderer has
// caught up.
TEST(DesktopPlayout, ARendererThatFallsBehindBreaksTheSoundOffAndItGoesOnWhereItStopped) {
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  Sound sound(tones);
  const auto rendered =
      static_cast<std::size_t>(sample_at_or_after_clock(middle_of_long_tone(tones), rate_hz));
  ASSERT_EQ(plan_render(sound.playout, sound.renderer, 0, static_cast<std::int64_t>(rendered)),
            static_cast<std::int64_t>(rendered));
  std::vector<std::int16_t> block(rendered);
  render_next(sound.renderer, block);
  store_rendered(sound.playout, block);
  std::vector<std::int16_t> heard(rendered + 4000, 1);
  EXPECT_EQ(fill_request(sound.playout, heard), rendered);
  std::vector<std::int16_t> rest(expected.size() - rendered);
  EXPECT_EQ(sound.fill(rest), rest.size());
  heard.insert(heard.end(), rest.begin(), rest.end());
  expect_break(heard, expected, rendered, 4000, true);
}

TEST(DesktopPlayout, ANewDeviceFadesInWhereTheLostOneStopped) {
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  Sound sound(tones);
  std::vector<std::int16_t> heard = heard_by_a_device_lost_mid_tone(sound, tones);
  const std::size_t lost_at = heard.size();
  std::vector<std::int16_t> rest(expected.size() - lost_at);
  sound.fill(rest);
  heard.insert(heard.end(), rest.begin(), rest.end());
  expect_break(heard, expected, lost_at, 0, false);
}

// The device's requests fall anyhow around where the renderer stopped: one ends exactly there,
// or a few samples short of it, and the next is cut there. Either way the last samples before the
// break fade out along the whole fade, and the sound comes back from silence where it stopped.
TEST(DesktopPlayout, TheSoundFadesOutBeforeABreakWhereverARequestEnds) {
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  const auto fade = static_cast<std::size_t>(fade_samples(rate_hz));
  const std::size_t ends_short_of_break[] = {0, 3, fade - 1};
  for (const std::size_t short_by : ends_short_of_break) {
    SCOPED_TRACE(short_by);
    Sound sound(tones);
    const auto ready =
        static_cast<std::size_t>(sample_at_or_after_clock(middle_of_long_tone(tones), rate_hz));
    sound.render_to(static_cast<std::int64_t>(ready));
    std::vector<std::int16_t> heard(ready - short_by);
    ASSERT_EQ(fill_request(sound.playout, heard), heard.size());
    std::vector<std::int16_t> cut(4000);
    ASSERT_EQ(fill_request(sound.playout, cut), short_by);
    heard.insert(heard.end(), cut.begin(), cut.end());
    const std::size_t gap = cut.size() - short_by;
    std::vector<std::int16_t> rest(expected.size() - ready);
    ASSERT_EQ(sound.fill(rest), rest.size());
    heard.insert(heard.end(), rest.begin(), rest.end());

    ASSERT_EQ(heard.size(), expected.size() + gap);
    for (std::size_t i = 0; i < heard.size(); ++i) {
      const std::size_t source = i < ready ? i : i - gap;
      const double steps = static_cast<double>(fade + 1);
      if (i < ready - fade) {
        ASSERT_EQ(heard[i], expected[i]) << "sample " << i;
      } else if (i < ready) {
        const double ramp = static_cast<double>(ready - i) / steps;
        ASSERT_LE(std::abs(heard[i]), std::abs(expected[i]) * ramp + 1) << "sample " << i;
      } else if (i < ready + gap) {
        ASSERT_EQ(heard[i], 0) << "sample " << i;
      } else if (source < ready + fade) {
        const double ramp = static_cast<double>(source - ready + 1) / steps;
        ASSERT_LE(std::abs(heard[i]), std::abs(expected[source]) * ramp + 1) << "sample " << i;
      } else {
        ASSERT_EQ(heard[i], expected[source]) << "sample " << i;
      }
    }
  }
}

// A device asking less than a fade at once: the fade-in still rises over the whole fade, so the
// second request does not jump to full loudness.
TEST(DesktopPlayout, AFadeInRisesAcrossRequestsShorterThanIt) {
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  Sound sound(tones);
  std::vector<std::int16_t> heard = heard_by_a_device_lost_mid_tone(sound, tones);
  const std::size_t lost_at = heard.size();
  const auto fade = static_cast<std::size_t>(fade_samples(rate_hz));
  constexpr std::size_t request_samples = 16;
  ASSERT_LT(request_samples, fade);
  while (heard.size() < lost_at + 2 * fade) {
    std::vector<std::int16_t> request(request_samples);
    sound.fill(request);
    heard.insert(heard.end(), request.begin(), request.end());
  }
  for (std::size_t k = 0; k < 2 * fade; ++k) {
    const std::size_t i = lost_at + k;
    if (k < fade) {
      const double ramp = static_cast<double>(k + 1) / static_cast<double>(fade + 1);
      ASSERT_LE(std::abs(heard[i]), std::abs(expected[i]) * ramp + 1) << "sample " << k;
    } else {
      ASSERT_EQ(heard[i], expected[i]) << "sample " << k;
    }
  }
}

// A device that joins where the show's sound has got to, after a time without one (none at the
// start, or the last one went having been handed sound beyond that place, which it never
// played): from the join on it hears the recorder's samples, faded in, with nothing skipped and
// no burst of what was missed. However far the renderer had rendered ahead of the clock
// meanwhile, in steps of any size or not at all, the samples are the same.
TEST(DesktopPlayout, ADeviceThatJoinsLateHearsTheShowFromWhereItIs) {
  struct Case {
    const char* name;
    std::int64_t handed_before;         // what a device that went had been handed, in samples
    std::vector<std::int64_t> unheard;  // the clock's steps the renderer rendered ahead of
  };
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  const std::int64_t join = sample_at_or_after_clock(middle_of_long_tone(tones), rate_hz);
  const Case cases[] = {
      {"no device from the start, joining at once", 0, {}},
      {"no device from the start, rendered ahead in small steps", 0, {4800, 1, 333, 4800}},
      {"no device from the start, rendered ahead in one go", 0, {join}},
      {"a device handed a second before it went", join / 3, {join / 3}},
      {"a device handed a second beyond the join", join + rate_hz, {}},
      {"a device handed two seconds beyond, then steps", join + 2 * rate_hz, {100, 7000}},
  };
  const auto fade = static_cast<std::size_t>(fade_samples(rate_hz));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sound sound(tones);
    std::vector<std::int16_t> lost(static_cast<std::size_t>(c.handed_before));
    sound.fill(lost);
    std::int64_t unheard_to = 0;
    for (const std::int64_t step : c.unheard) {
      unheard_to = std::min(join, unheard_to + step);
      render_ahead(sound.playout, sound.renderer, unheard_to);
    }
    rejoin_at(sound.playout, join);
    EXPECT_EQ(rendered_until_clock(sound.playout), clock_of(join))
        << "the clock goes on from the join";
    std::vector<std::int16_t> heard(expected.size() - static_cast<std::size_t>(join));
    for (std::size_t from = 0; from < heard.size(); from += 4096) {
      const std::size_t size = std::min<std::size_t>(4096, heard.size() - from);
      ASSERT_EQ(sound.fill(std::span(heard).subspan(from, size)), size);
    }
    for (std::size_t k = 0; k < heard.size(); ++k) {
      const std::int16_t want = expected[static_cast<std::size_t>(join) + k];
      if (k < fade) {
        const double ramp = static_cast<double>(k + 1) / static_cast<double>(fade + 1);
        ASSERT_LE(std::abs(heard[k]), std::abs(want) * ramp + 1) << "sample " << k;
      } else {
        ASSERT_EQ(heard[k], want) << "sample " << k;
      }
    }
    EXPECT_LT(std::abs(heard[0]), *std::max_element(expected.begin(), expected.end()) / 100)
        << "faded in from silence";
  }
}

// Nothing is rendered, and a device is handed silence, until the timeline comes; from then on
// the device hears the timeline from its start.
TEST(DesktopPlayout, NothingSoundsBeforeTheTimelineComes) {
  const std::vector<Tone> tones = song();
  const std::vector<std::int16_t> expected = recorded(tones);
  Playout playout = make_playout(rate_hz);
  Renderer renderer = make_renderer(rate_hz);
  EXPECT_EQ(plan_render(playout, renderer, 0, 4096), 0);
  EXPECT_FALSE(renderer_fallen_short(playout)) << "no renderer to wake";
  std::vector<std::int16_t> before(4096, 1);
  EXPECT_EQ(fill_request(playout, before), 0U);
  EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](std::int16_t s) { return s == 0; }));
  load_timeline(playout, tones);
  EXPECT_TRUE(renderer_fallen_short(playout));
  std::vector<std::int16_t> after(expected.size());
  for (std::size_t from = 0; from < after.size(); from += 4096) {
    render_ahead(playout, renderer, playout.handed_sample);
    const std::size_t size = std::min<std::size_t>(4096, after.size() - from);
    ASSERT_EQ(fill_request(playout, std::span(after).subspan(from, size)), size);
  }
  // The show's sound starts at its first sample: the silence before stood for none of it.
  EXPECT_TRUE(std::equal(after.begin(), after.end(), expected.begin()));
}

}  // namespace
}  // namespace lilypads::desktop
