// The tone queue, the pause, the end of the program and the failure report.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/host.h"
#include "platform/host/virtual/virtual_host.h"
#include "platform/pause.h"
#include "platform/program_end.h"
#include "platform/sound.h"

namespace lilypads {
namespace {

// Clock positions below are written as multiples of this, so 99 * period is the boundary at which
// period 99 begins, counting from clock 0.
constexpr std::int64_t period = clocks_per_tone_period;

TEST(TonePeriods, DurationsBecomeWholeTimerPeriods) {
  // Each expected count is n + n / 2 with the half truncated, where n is 22 times the duration,
  // rounded. 0.3 gives 6.6, so n = 7 and 7 + 3 = 10; 5.7 gives 125.4, so n = 125 and 125 + 62 =
  // 187.
  const std::pair<float, int> cases[] = {
      {0.2f, 6},
      {0.3f, 10},
      {3.0f, 99},
      {5.7f, 187},
      {6.0f, 198},
      {18.0f, 594},
      {0.25f, 9},         // 22 d = 5.5 exactly: to the even neighbour, 6,
                          // then 6 + 3
      {0.75f, 24},        // 16.5 goes to 16: 16 + 8
      {0.02f, 0},         // 0.44 rounds to no period at all
      {0.03f, 1},         // 0.66 rounds to 1, plus nothing for the half
      {2978.8f, 65535},   // n = 65534 gives 98301 periods: capped
      {65535.4f, 65535},  // n capped at 65535 first
  };
  for (const auto& [ticks, periods] : cases)
    EXPECT_EQ(tone_periods(ticks), periods) << ticks;
}

// Builds a queue entry from whole periods; end_clock is the first clock after the tone. Only the
// timing fields are set here, and the length has to fit 16 bits because of the cast.
Tone tone(std::int64_t start_period, std::int64_t length_periods) {
  Tone t;
  t.start_clock = start_period * period;
  t.end_clock = (start_period + length_periods) * period;
  t.periods = static_cast<std::uint16_t>(length_periods);
  return t;
}

// The deadline is the earliest clock, never before now, at which at most one tone has yet to start
// and the sounding tone has no more than one period left. With tones over periods 1-100 and
// 100-106 and now at 0, the first must start and then reach its last period, which begins at 99.
TEST(ToneQueueDeadline, WaitsForAtMostOneToStartAndTheLastPeriodOfTheSounding) {
  struct Case {
    const char* name;
    std::vector<Tone> queue;
    std::int64_t now;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"idle queue", {}, 5000, 5000},
      {"one tone yet to start", {tone(1, 99)}, 0, 0},
      {"one tone still to start behind the sounding one",
       {tone(0, 99), tone(99, 6)},
       10 * period,
       98 * period},
      {"one sounding tone with many periods left", {tone(0, 99)}, 0, 98 * period},
      {"two tones to start", {tone(1, 99), tone(100, 6)}, 0, 99 * period},
      {"already in the last period", {tone(0, 99), tone(99, 6)}, 98 * period + 7, 98 * period + 7},
      {"sounding tone in its last period, none queued",
       {tone(0, 10)},
       9 * period + 1,
       9 * period + 1},
      // Exact boundaries.
      {"sounding tone with exactly one period left", {tone(0, 99)}, 98 * period, 98 * period},
      {"one clock more than a period left", {tone(0, 99)}, 98 * period - 1, 98 * period},
      {"a tone starting exactly now is sounding, not waiting",
       {tone(99, 1), tone(100, 6)},
       99 * period,
       99 * period},
      {"a tone ending exactly now is over", {tone(0, 99), tone(99, 6)}, 99 * period, 104 * period},
      {"two still to start: wait for the last period of the first of them",
       {tone(0, 10), tone(10, 10), tone(20, 6)},
       0,
       19 * period},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tone_queue_deadline(c.queue, c.now), c.expected) << c.name;
}

TEST(PlayTone, EachCallReturnsInTheLastPeriodOfTheToneQueuedTwoCallsBefore) {
  // Entries of 0 Hz are rests: they take a place and a length in the queue like any other tone, so
  // the checks below count them too.
  const std::pair<int, float> calls[] = {{0, 3.0f},   {764, 0.2f}, {0, 3.0f},   {827, 0.2f},
                                         {552, 0.3f}, {537, 5.7f}, {667, 0.2f}, {67, 18.0f}};
  const virtual_host::Run recording = virtual_host::run([&] {
    for (const auto& [hz, ticks] : calls)
      play_tone(hz, ticks);
  });
  const auto& tones = recording.tones;
  // Stops the test here on a wrong count, since the checks below index the recorded tones.
  ASSERT_EQ(tones.size(), std::size(calls));
  // The first call finds an empty queue and the second finds one tone yet to start, so neither has
  // to wait.
  EXPECT_EQ(tones[0].queued_clock, 0);
  EXPECT_EQ(tones[1].queued_clock, 0);
  EXPECT_EQ(tones[0].start_clock, period) << "from idle, playback starts at the next boundary";
  for (std::size_t i = 1; i < tones.size(); ++i) {
    EXPECT_EQ(tones[i].start_clock, tones[i - 1].end_clock) << "gap before tone " << i;
  }
  // The wait comes before the new tone is queued. The first tone covers periods 1 to 100 and the
  // second 100 to 106, so the third call queues at 99 and the fourth at 105.
  for (std::size_t i = 2; i < tones.size(); ++i) {
    EXPECT_EQ(tones[i].queued_clock, tones[i - 2].end_clock - period) << "call " << i;
  }
}

TEST(PlayTone, ToneStartsBackToBackWhileFedAndOnTheNextBoundaryFromIdle) {
  // A first tone of 99 periods, queued at clock 0, sounds from period 1 to period 100.
  struct Case {
    const char* name;
    bool first_tone;
    std::int64_t second_call_clock;
    std::int64_t expected_start;
  };
  const Case cases[] = {
      {"queued while the first sounds", true, 99 * period + 5, 100 * period},
      {"the first ends exactly as the next is queued: still fed", true, 100 * period, 100 * period},
      {"one clock after the first ended: idle", true, 100 * period + 1, 101 * period},
      {"idle at program start", false, 0, period},
      {"idle exactly on a boundary: the next one", false, 7 * period, 8 * period},
      {"idle one clock before a boundary", false, 7 * period - 1, 7 * period},
  };
  for (const Case& c : cases) {
    const virtual_host::Run recording = virtual_host::run([&] {
      if (c.first_tone) play_tone(440, 3.0f);
      // Moves the virtual clock to the case's instant, so that the next call is made exactly
      // there.
      host::wait_until(c.second_call_clock);
      play_tone(500, 3.0f);
    });
    ASSERT_FALSE(recording.tones.empty()) << c.name;
    // The last recorded tone is the one under test, whether or not a first tone was played.
    const Tone& second = recording.tones.back();
    // With at most one tone ahead of it, already in its last period or over, the call must queue
    // without waiting.
    EXPECT_EQ(second.queued_clock, c.second_call_clock) << c.name;
    EXPECT_EQ(second.start_clock, c.expected_start) << c.name;
    EXPECT_EQ(second.end_clock, c.expected_start + 99 * period) << c.name;
  }
}

TEST(PlayTone, ATinyDurationDoesNothingAndDurationZeroSilences) {
  const virtual_host::Run recording = virtual_host::run([] {
    play_tone(440, 3.0f);
    play_tone(0, 0.01f);  // 0 periods: no tone, no wait
    play_tone(500, 6.0f);
    play_tone(600, 6.0f);  // waits for the last period of the 440 Hz tone
    play_tone(440, 0.0f);  // silences at once
  });
  // Five calls leave three records: neither the tiny duration nor the zero duration adds a tone.
  ASSERT_EQ(recording.tones.size(), 3u);
  // The silence comes when the fourth call returns, in the 440 Hz tone's last period.
  const std::int64_t silenced_at = 99 * period;
  EXPECT_EQ(recording.tones[0].end_clock, silenced_at) << "the sounding tone is cut";
  for (std::size_t i = 1; i < 3; ++i) {
    // Tones cancelled before their start stay in the recording with zero length. The 500 Hz tone
    // was due at period 100, one period after the silence.
    EXPECT_EQ(recording.tones[i].end_clock, recording.tones[i].start_clock)
        << "tone " << i << " had not started: it never sounds";
  }
}

TEST(PlayTone, ArgumentsOutsideItsRangeAreIllegalFunctionCalls) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 36 and 37 Hz straddle the lower frequency limit, and 65535.5 and 65535.4 the upper duration
  // limit. NaN needs its own entry because every ordered comparison with it is false, and the last
  // entry shows that a rest's duration is checked as well.
  const std::pair<int, float> bad[] = {{1, 1.0f},      {36, 1.0f},   {-1, 1.0f},
                                       {-32768, 1.0f}, {440, -0.1f}, {440, 65535.5f},
                                       {440, nan},     {440, inf},   {0, -inf}};
  for (const auto& [hz, ticks] : bad) {
    // The failure ends only the simulated program; run still returns, with the exit status and
    // report to inspect.
    const virtual_host::Run recording = virtual_host::run([&] { play_tone(hz, ticks); });
    EXPECT_EQ(recording.exit_status, failure_exit_status) << hz << " Hz, " << ticks;
    EXPECT_TRUE(recording.failure_report.starts_with("\r\nIllegal function call"))
        << hz << " Hz, " << ticks;
  }
  const std::pair<int, float> good[] = {{0, 1.0f}, {37, 1.0f}, {32767, 1.0f}, {440, 65535.4f}};
  for (const auto& [hz, ticks] : good) {
    const virtual_host::Run recording = virtual_host::run([&] { play_tone(hz, ticks); });
    EXPECT_TRUE(recording.failure_report.empty()) << hz << " Hz, " << ticks;
    EXPECT_EQ(recording.tones.size(), 1u);
  }
}

TEST(WaitSeconds, ReturnsOnTheKthSystemTickAfterTheCall) {
  // The counts equal 18.2 times the seconds, rounded to nearest: 3 gives 54.6, so 55, and 4 gives
  // 72.8, so 73. Zero and negative seconds give no pause.
  const std::pair<int, int> ticks[] = {{3, 55}, {1, 18}, {2, 36}, {4, 73},
                                       {5, 91}, {0, 0},  {-3, 0}};
  for (const auto& [seconds, expected] : ticks)
    EXPECT_EQ(pause_ticks(seconds), expected) << seconds;

  // Starts 100 clocks into tick 3, so the pause ends on the boundary of tick 58, which is 100
  // clocks short of 55 full ticks.
  const std::int64_t start = 3 * clocks_per_system_tick + 100;
  const virtual_host::Run recording = virtual_host::run([&] {
    host::wait_until(start);
    wait_seconds(3);
  });
  EXPECT_EQ(recording.end_clock, (3 + 55) * clocks_per_system_tick);
}

TEST(WaitSeconds, AKeyPressedDuringThePauseEndsItButNotOneTypedBefore) {
  // The start lies on a tick boundary, so an uninterrupted pause lasts exactly 55 ticks. The
  // second key comes one clock before the pause and must not shorten it.
  const std::int64_t start = 10 * clocks_per_system_tick;
  for (const auto& [key_clock, expected_end] :
       {std::pair{start + 5000, start + 5000}, {start - 1, start + 55 * clocks_per_system_tick}}) {
    virtual_host::Options options;
    options.key_press_clock = key_clock;
    const virtual_host::Run recording = virtual_host::run(
        [&] {
          host::wait_until(start);
          wait_seconds(3);
        },
        options);
    EXPECT_EQ(recording.end_clock, expected_end) << key_clock;
  }
}

TEST(EndProgram, SilencesQueuedTonesAndEndsWithStatusZero) {
  // Both calls return at clock 0, while the first tone is not due until period 1, so ending the
  // program cancels both before they sound.
  const virtual_host::Run recording = virtual_host::run([] {
    play_tone(440, 18.0f);
    play_tone(440, 18.0f);
    end_program();
  });
  EXPECT_EQ(recording.exit_status, 0);
  EXPECT_TRUE(recording.failure_report.empty());
  for (const Tone& t : recording.tones)
    EXPECT_EQ(t.end_clock, t.start_clock);
}

TEST(FailureReport, HasTheExactBytesAndEndsWithStatusOne) {
  // The failing call must stay on the very next line, with nothing put between, because the report
  // is expected to carry that line's number.
  const std::uint_least32_t line = __LINE__ + 1;
  const virtual_host::Run recording = virtual_host::run([] { play_tone(1, 1.0f); });
  EXPECT_EQ(recording.exit_status, 1);
  // "\r\nIllegal function call in module LILYPADS at address " then LLLL:CCCC in upper-case hex.
  const std::string prefix = "\r\nIllegal function call in module LILYPADS at address ";
  const std::string& report = recording.failure_report;
  // The 9 is the length of LLLL:CCCC and the 2 that of the closing "\r\n".
  ASSERT_EQ(report.size(), prefix.size() + 9 + 2) << report;
  EXPECT_EQ(report.substr(0, prefix.size()), prefix);
  const std::string address = report.substr(prefix.size(), 9);
  // Only the form is checked here: a colon at index 4 and upper-case hex digits elsewhere. The
  // value of the first four digits is checked further down.
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    EXPECT_TRUE(i == 4 ? c == ':' : (std::isdigit(c) || (c >= 'A' && c <= 'F'))) << address;
  }
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  // Room for four hex digits, the colon and the terminating null.
  char address_line[8];
  std::snprintf(address_line, sizeof address_line, "%04X:", static_cast<unsigned>(line));
  EXPECT_NE(recording.failure_report.find(std::string(" at address ") + address_line),
            std::string::npos)
      << "the address names the failing call's line";
  // These reports are built directly, without ending a program. Only the first 2 + strlen(message)
  // characters are compared, "\r\n" and the message, as the rest varies with the call site.
  for (const auto& [failure, message] :
       {std::pair{Failure::overflow, "Overflow"}, {Failure::out_of_memory, "Out of memory"}}) {
    EXPECT_EQ(failure_report(failure, CallSite::current()).substr(0, 2 + std::strlen(message)),
              std::string("\r\n") + message);
  }
}

TEST(FailureReport, SilencesTheSpeaker) {
  // The first tone is queued at clock 0 to start at period 1, and the second call fails at clock 0
  // too. So the tone is cut to zero length, and the rejected call adds no record.
  const virtual_host::Run recording = virtual_host::run([] {
    play_tone(440, 18.0f);
    play_tone(-5, 1.0f);
  });
  ASSERT_EQ(recording.tones.size(), 1u);
  EXPECT_EQ(recording.tones[0].end_clock, recording.tones[0].start_clock);
}

// The report keeps the low 16 bits of a line past 0xFFFF, with its leading zeros: line 74565 is
// 0x12345, and 65546 is 0x1000A. Last in this file, as the line numbers it sets hold to its end.
TEST(FailureReport, GivesALongLineAsItsLowFourHexDigits) {
#line 74565
  const std::string past = failure_report(Failure::overflow, CallSite::current());
#line 65546
  const std::string zeros = failure_report(Failure::overflow, CallSite::current());
  const std::string prefix = "\r\nOverflow in module LILYPADS at address ";
  // The 5 takes in the four line digits and the colon, leaving the digits after the colon
  // unchecked.
  EXPECT_EQ(past.substr(0, prefix.size() + 5), prefix + "2345:") << past;
  EXPECT_EQ(zeros.substr(0, prefix.size() + 5), prefix + "000A:") << zeros;
}

}  // namespace
}  // namespace lilypads
