// The desktop host's functions in this process, on SDL's dummy video driver (asked for by name,
// so it counts as a display). CTest runs this suite once per sound situation, named by
// LILYPADS_TEST_SOUND: "card" (a working card), "none" (no usable card) or "removed" (a card that
// goes away after its first buffers).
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

#include "platform/host.h"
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

class DesktopHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop::start_host();
    ASSERT_TRUE(host::open_screen()) << "SDL_VIDEODRIVER names the dummy driver";
  }
};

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

// The least pace of the sound clock against real time while cards keep dying as they open.
constexpr double least_pace_with_cards_dying = 0.5;

// The sound clock moves at the pace of real time (a card's clock may run a few per cent off),
// without going backwards, and the show's clock runs ahead of it by at most the lead: with a
// card, without one, and while cards come and go (the disk driver writing to a file that may not
// grow dies as soon as it opens). Without a card that lasts the host keeps trying, at a modest
// rate.
TEST_F(DesktopHost, SoundClockKeepsRealTimesPaceAndTheShowRunsAheadOfIt) {
  const int opened_before = desktop::sound_devices_opened();
  const std::int64_t first = desktop::sound_clock_now();
  const Clock::time_point start = Clock::now();
  std::int64_t previous = first;
  while (seconds_since(start) < 3.0) {
    host::wait_until(host::now_clocks() + clocks_in_ms(7));
    const std::int64_t sound_now = desktop::sound_clock_now();
    ASSERT_GE(sound_now, previous);
    const std::int64_t show_now = host::now_clocks();
    ASSERT_GE(show_now, sound_now);
    ASSERT_LE(show_now, sound_now + desktop::show_lead_clocks + clocks_in_ms(200));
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

// A wait returns at once while its deadline is within the lead of the sound, and otherwise once
// the sound has got within the lead of it.
TEST_F(DesktopHost, WaitReturnsOnceTheSoundIsWithinTheLeadOfTheDeadline) {
  for (const std::int64_t beyond_lead_ms : {-1000, 0, 150, 400}) {
    SCOPED_TRACE(::testing::Message() << beyond_lead_ms << " ms beyond the lead");
    const std::int64_t deadline =
        desktop::sound_reach_clocks() + desktop::show_lead_clocks + clocks_in_ms(beyond_lead_ms);
    const Clock::time_point start = Clock::now();
    host::wait_until(deadline);
    EXPECT_GE(host::now_clocks(), deadline);
    EXPECT_GE(desktop::sound_reach_clocks() + desktop::show_lead_clocks, deadline);
    const double expected = static_cast<double>(std::max<std::int64_t>(0, beyond_lead_ms)) / 1000.0;
    // Generous, for a busy machine and a card that is given samples a buffer at a time: only a
    // wait that overslept by far, or never slept, is wrong. Cards that keep dying hold the sound
    // (each from its last sample until it is noticed as gone, and each new one plays from where
    // the picture is, its latency back), down to the least pace the clock keeps then.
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

// Waits (with no key) until the sound has reached the show, and returns the show clock.
std::int64_t catch_up_with_the_sound() {
  host::wait_until_or_key(host::now_clocks());
  return host::now_clocks();
}

// The final pause: a key pressed during it ends it at once; the fullscreen keys, modifiers alone,
// a held key's repeats and a key pressed before it began do not.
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
    // The pause counts keys from when the sound reaches it, so it starts level with the sound.
    const std::int64_t deadline = catch_up_with_the_sound() + clocks_in_ms(pause_ms);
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
    host::wait_until_or_key(deadline);
    const double waited = seconds_since(start);
    if (presser.joinable()) presser.join();
    if (c.ends_pause) {
      EXPECT_LT(host::now_clocks(), deadline);
      EXPECT_LT(waited, (press_after_ms + 150) / 1000.0);
    } else {
      EXPECT_GE(host::now_clocks(), deadline);
    }
  }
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
    host::wait_until(host::now_clocks() + clocks_in_ms(20));
    EXPECT_EQ(desktop::display_is_fullscreen(), c.fullscreen_after) << "after " << c.name;
  }
}

// Ending the program from outside: closing the window or quitting ends it as the show's own end
// does (status 0); SIGINT, SIGTERM and SIGHUP end it, after cleaning up, by that signal.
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

[[noreturn]] void wait_for_end_after(SDL_Event event) {
  SDL_PushEvent(&event);
  host::wait_until(host::now_clocks() + clocks_in_ms(5000));
  std::_Exit(99);  // the event was not noticed
}

// The signal is only noted where it comes (the process says so, which a signal left to its
// default action would not let it), and ends the program at the next wait.
[[noreturn]] void wait_for_end_after_signal(int signal_number) {
  std::raise(signal_number);
  std::fputs("noted\n", stderr);
  host::wait_until(host::now_clocks() + clocks_in_ms(5000));
  std::_Exit(99);
}

TEST_F(DesktopHost, ClosingTheWindowOrQuittingEndsTheProgramWithStatus0) {
  EXPECT_EXIT(wait_for_end_after(window_close_event()), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(wait_for_end_after(quit_event()), ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopHost, SigintSigtermAndSighupEndTheProgramByThatSignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(wait_for_end_after_signal(signal_number), ::testing::KilledBySignal(signal_number),
                "noted")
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
