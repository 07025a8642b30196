// The desktop host in this process, playing runs made up for each case on SDL's dummy video
// driver (asked for by name, so it counts as a display). CTest runs this suite once per sound
// situation, named by LILYPADS_TEST_SOUND: "card" (a working card), "none" (no usable card) or
// "removed" (a card that goes away after its first buffers).
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/host/desktop/desktop.h"
#include "platform/host/desktop/display.h"
#include "platform/host/desktop/sound.h"
#include "platform/timeline.h"
#include "tests/support/temp_dir.h"

namespace lilypads {
namespace {

using Clock = std::chrono::steady_clock;

std::string sound_situation() {
  const char* situation = std::getenv("LILYPADS_TEST_SOUND");
  return situation != nullptr ? situation : "";
}

std::int64_t clocks_in_ms(std::int64_t milliseconds) {
  return milliseconds * timer_clock_hz / 1000;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least pace of the sound clock against real time while cards keep dying as they open.
constexpr double least_pace_with_cards_dying = 0.5;

class DesktopHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop::start_host();
    ASSERT_TRUE(desktop::open_window_and_sound()) << "SDL_VIDEODRIVER names the dummy driver";
    // The runs here have no tones: the sound plays silence.
    desktop::load_tones({});
    desktop::start_sound_clock();
  }
};

// A run with no tones and no pictures that ends ms after the sound clock now.
virtual_host::Run run_ending_in(std::int64_t ms) {
  virtual_host::Run run;
  run.end_clock = desktop::sound_clock_now() + clocks_in_ms(ms);
  return run;
}

TEST_F(DesktopHost, OpensTheSoundCardThereIsAndSaysWhatItGranted) {
  const desktop::SoundFormat format = desktop::sound_format();
  if (sound_situation() == "none") {
    EXPECT_EQ(format.sample_rate_hz, 0);
    EXPECT_FALSE(desktop::sound_follows_device());
    EXPECT_EQ(desktop::sound_devices_opened(), 0);
    return;
  }
  ASSERT_EQ(sound_situation() == "card" || sound_situation() == "removed", true)
      << "LILYPADS_TEST_SOUND=" << sound_situation();
  // The first device opened before the show began.
  EXPECT_GE(desktop::sound_devices_opened(), 1);
  // A card that goes away may have gone already.
  if (sound_situation() == "removed") return;
  EXPECT_EQ(format.sample_rate_hz, 48'000);
  EXPECT_GT(format.buffer_samples, 0);
  RecordProperty("buffer_samples", format.buffer_samples);
  std::printf("sound card: %d Hz, %d-sample buffers\n", format.sample_rate_hz,
              format.buffer_samples);
}

// The sound clock moves at the pace of real time (a card's clock may run a few per cent off),
// without going backwards: with a card, without one, and while cards come and go (the disk
// driver writing to a file that may not grow dies as soon as it opens). Without a card that
// lasts the host keeps trying, at a modest rate.
TEST_F(DesktopHost, SoundClockKeepsRealTimesPace) {
  const int opened_before = desktop::sound_devices_opened();
  const std::int64_t first = desktop::sound_clock_now();
  const Clock::time_point start = Clock::now();
  std::int64_t previous = first;
  while (seconds_since(start) < 3.0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
    const std::int64_t sound_now = desktop::sound_clock_now();
    ASSERT_GE(sound_now, previous);
    previous = sound_now;
  }
  const double waited = seconds_since(start);
  const double sound_seconds = static_cast<double>(previous - first) / timer_clock_hz;
  const double pace = sound_seconds / waited;
  // Each card that dies holds the clock from its last sample until it is noticed as gone.
  EXPECT_GT(pace, sound_situation() == "removed" ? least_pace_with_cards_dying : 0.8);
  EXPECT_LT(pace, 1.2);
  const int opened = desktop::sound_devices_opened() - opened_before;
  if (sound_situation() == "removed") {
    std::printf("%d devices opened in %.1f s\n", opened, waited);
    EXPECT_GE(opened, 3) << "the host keeps trying";
    EXPECT_LE(opened, 4.0 * waited) << "but not at once again and again";
  } else {
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(desktop::sound_follows_device(), sound_situation() == "card");
  }
}

// A run plays until the sound clock reaches its end, and ends with the run's own status.
TEST_F(DesktopHost, ARunPlaysUntilTheSoundClockReachesItsEnd) {
  for (const std::int64_t length_ms : {-1000, 0, 150, 400}) {
    SCOPED_TRACE(::testing::Message() << length_ms << " ms");
    virtual_host::Run run = run_ending_in(length_ms);
    run.exit_status = 3;
    const Clock::time_point start = Clock::now();
    const desktop::PlayEnd end = desktop::play_run(run);
    EXPECT_EQ(end.how, desktop::PlayEnd::How::run_ended);
    EXPECT_EQ(end.exit_status, 3);
    EXPECT_GE(end.end_clock, run.end_clock);
    EXPECT_GE(desktop::sound_clock_now(), run.end_clock);
    const double expected = static_cast<double>(std::max<std::int64_t>(0, length_ms)) / 1000.0;
    // Generous, for a busy machine and a card that is given samples a buffer at a time: only a
    // play that overslept by far, or never slept, is wrong. Cards that keep dying hold the sound
    // (each from its last sample until it is noticed as gone), down to the least pace the clock
    // keeps then.
    const double pace = sound_situation() == "removed" ? least_pace_with_cards_dying : 1.0;
    EXPECT_LT(seconds_since(start), expected / pace + 0.15);
    EXPECT_GT(seconds_since(start), expected - 0.06);
  }
}

// A key press comes this long into a pause of pause_ms.
constexpr std::int64_t pause_ms = 400;
constexpr int press_after_ms = 40;

SDL_Event key_down(SDL_Keycode key, Uint16 modifiers, bool repeat) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.repeat = repeat ? 1 : 0;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  event.key.keysym.mod = modifiers;
  return event;
}

// A key comes in the run's final pause, or, pressed before the pause, ends nothing: a key is
// looked at as the sound clock stands when it comes. The fullscreen keys, modifiers alone and a
// held key's repeats are no key press.
TEST_F(DesktopHost, KeyPressedDuringThePauseEndsItAtOnce) {
  struct Case {
    const char* name;
    SDL_Event event;
    bool pressed_before_the_pause;
    bool ends_pause;
  };
  const Case cases[] = {
      {"space", key_down(SDLK_SPACE, KMOD_NONE, false), false, true},
      {"Escape", key_down(SDLK_ESCAPE, KMOD_NONE, false), false, true},
      {"F11", key_down(SDLK_F11, KMOD_NONE, false), false, false},
      {"Alt+Enter", key_down(SDLK_RETURN, KMOD_LALT, false), false, false},
      {"Alt alone", key_down(SDLK_LALT, KMOD_LALT, false), false, false},
      {"a held key's repeat", key_down(SDLK_a, KMOD_NONE, true), false, false},
      {"space before the pause", key_down(SDLK_SPACE, KMOD_NONE, false), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever a case leaves behind (a fullscreen key's window) is put back first.
    if (desktop::display_is_fullscreen()) desktop::toggle_fullscreen();
    // The pause starts at once, or, for a key pressed before it, well after the key is seen.
    const std::int64_t before_pause_ms = c.pressed_before_the_pause ? 200 : 0;
    virtual_host::Run run = run_ending_in(before_pause_ms + pause_ms);
    run.pause_start_clock = run.end_clock - clocks_in_ms(pause_ms);
    run.pause_deadline_clock = run.end_clock;
    SDL_Event event = c.event;
    std::thread presser;
    if (c.pressed_before_the_pause) {
      ASSERT_EQ(SDL_PushEvent(&event), 1);
    } else {
      presser = std::thread([event]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(press_after_ms));
        SDL_PushEvent(&event);
      });
    }
    const Clock::time_point start = Clock::now();
    const desktop::PlayEnd end = desktop::play_run(run);
    const double waited = seconds_since(start);
    if (presser.joinable()) presser.join();
    if (c.ends_pause) {
      EXPECT_EQ(end.how, desktop::PlayEnd::How::key_pressed);
      EXPECT_LT(end.end_clock, run.pause_deadline_clock);
      EXPECT_GE(end.end_clock, run.pause_start_clock);
      EXPECT_LT(waited, (press_after_ms + 150) / 1000.0);
    } else {
      EXPECT_EQ(end.how, desktop::PlayEnd::How::run_ended);
      EXPECT_GE(desktop::sound_clock_now(), run.pause_deadline_clock);
    }
  }
  if (desktop::display_is_fullscreen()) desktop::toggle_fullscreen();
}

TEST_F(DesktopHost, F11AndAltEnterToggleBetweenTheWindowAndTheWholeDesktop) {
  struct Case {
    const char* name;
    SDL_Event event;
    bool fullscreen_after;
  };
  const Case cases[] = {
      {"F11", key_down(SDLK_F11, KMOD_NONE, false), true},
      {"F11 held down", key_down(SDLK_F11, KMOD_NONE, true), true},
      {"Alt+Enter", key_down(SDLK_RETURN, KMOD_RALT, false), false},
      {"Enter", key_down(SDLK_RETURN, KMOD_NONE, false), false},
      {"Alt+keypad Enter", key_down(SDLK_KP_ENTER, KMOD_LALT, false), true},
      {"F11 again", key_down(SDLK_F11, KMOD_NONE, false), false},
  };
  ASSERT_FALSE(desktop::display_is_fullscreen());
  for (const Case& c : cases) {
    SDL_Event event = c.event;
    SDL_PushEvent(&event);
    desktop::play_run(run_ending_in(20));
    EXPECT_EQ(desktop::display_is_fullscreen(), c.fullscreen_after) << "after " << c.name;
  }
}

// Ending the program from outside: closing the window or quitting ends the run as the show's own
// end does (status 0); SIGINT, SIGTERM and SIGHUP end the process, after cleaning up, by that
// signal.
SDL_Event window_close_event() {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  return event;
}

SDL_Event quit_event() {
  SDL_Event event{};
  event.type = SDL_QUIT;
  return event;
}

// The signal is only noted where it comes (the process says so, which a signal left to its
// default action would not let it), and ends the program as the run plays.
[[noreturn]] void play_after_signal(int signal_number) {
  std::raise(signal_number);
  std::fputs("noted\n", stderr);
  desktop::play_run(run_ending_in(5000));
  std::_Exit(99);
}

TEST_F(DesktopHost, ClosingTheWindowOrQuittingEndsTheRunAtOnceWithStatus0) {
  for (SDL_Event event : {window_close_event(), quit_event()}) {
    virtual_host::Run run = run_ending_in(5000);
    run.exit_status = 3;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    const Clock::time_point start = Clock::now();
    const desktop::PlayEnd end = desktop::play_run(run);
    EXPECT_EQ(end.how, desktop::PlayEnd::How::window_closed);
    EXPECT_EQ(end.exit_status, 0);
    EXPECT_LT(seconds_since(start), 0.15);
  }
}

TEST_F(DesktopHost, SigintSigtermAndSighupEndTheProgramByThatSignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(play_after_signal(signal_number), ::testing::KilledBySignal(signal_number), "noted")
        << "signal " << signal_number;
  }
}

}  // namespace
}  // namespace lilypads

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The host runs SDL's threads: death tests must start afresh, not fork them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A card that goes away: SDL's disk driver writes to a file in a directory of this test's own,
  // and this process may grow no file past a few kilobytes (its writes then fail as on a full
  // disk), so each device dies within its first buffers. That leaves room for what a death test's
  // child writes to standard error, which gtest keeps in a file. Death tests, started afresh,
  // inherit the file's name and the limit.
  std::optional<lilypads::testing::TempDir> sound_dir;
  if (lilypads::sound_situation() == "removed" && std::getenv("SDL_DISKAUDIOFILE") == nullptr) {
    sound_dir.emplace();
    ::setenv("SDL_DISKAUDIOFILE", sound_dir->file("sound.raw").c_str(), 1);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit file_size{};
    ::getrlimit(RLIMIT_FSIZE, &file_size);
    file_size.rlim_cur = std::min<rlim_t>(file_size.rlim_cur, 4096);
    if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
      std::perror("setrlimit");
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
