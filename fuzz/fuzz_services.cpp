// libFuzzer target: turns bytes into a run of screen, sound, timing and random service calls with
// arbitrary arguments, on the offline host, and checks each call against its header's contract.
//
// Input: one options byte (bit 0: no display; bit 1: a key pressed at the show clock given by the
// next 8 bytes), then calls, each an operation byte followed by its arguments. Every argument
// starts with a selector byte choosing an edge value from a table or a raw bit pattern, so
// short inputs reach the limits. Missing bytes read as 0.
//
// Oracle: before each call the harness works out from the arguments alone, by the headers'
// rules, which failure the call must report (or that it must not fail). A call that fails
// unwinds the run; the report must then name exactly that failure. Any other outcome aborts.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/host.h"
#include "platform/host/virtual/virtual_host.h"
#include "platform/pause.h"
#include "platform/program_end.h"
#include "platform/random.h"
#include "platform/rounding.h"
#include "platform/screen.h"
#include "platform/sound.h"
#include "show/show.h"

namespace lilypads {
namespace {

// More calls per input add nothing a longer run of inputs does not, and the slowest calls (a
// whole-screen fill checked against its own region count) take about a millisecond: this keeps
// every input well under a second.
constexpr int max_calls_per_input = 100;
constexpr int colour_count = 16;
constexpr int lowest_tone_hz = 37;
constexpr int highest_tone_hz = 32767;
constexpr double duration_limit_ticks = 65535.5;

[[noreturn]] void contract_broken(const char* what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) contract_broken(what);
}

// Reads the input from the front; past its end every byte is 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <typename T>
  T raw() {
    std::uint8_t bytes[sizeof(T)];
    for (std::uint8_t& b : bytes)
      b = byte();
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <typename T, std::size_t n>
T pick(Reader& in, const T (&table)[n]) {
  return table[in.byte() % n];
}

int read_int(Reader& in) {
  static constexpr int edges[] = {std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::min() + 1,
                                  -65536,
                                  -32769,
                                  -32768,
                                  -32767,
                                  -1000,
                                  -1,
                                  0,
                                  1,
                                  2,
                                  7,
                                  15,
                                  16,
                                  36,
                                  37,
                                  199,
                                  200,
                                  319,
                                  320,
                                  32766,
                                  32767,
                                  32768,
                                  65535,
                                  65536,
                                  std::numeric_limits<int>::max() - 1,
                                  std::numeric_limits<int>::max()};
  switch (in.byte() % 4) {
    case 0:
      return pick(in, edges);
    case 1:
      return in.raw<std::int8_t>();
    case 2:
      return in.raw<std::int16_t>();
    default:
      return in.raw<std::int32_t>();
  }
}

// A coordinate: mostly near the screen, sometimes anywhere an int reaches.
int read_coordinate(Reader& in) {
  if (in.byte() % 2 == 0) return in.raw<std::uint8_t>() * 2 - 100;
  return read_int(in);
}

// Colours: mostly valid (selectors 0..191, evenly over the 16), so calls get past the colour
// check.
int read_colour(Reader& in) {
  constexpr std::uint8_t first_other_selector = 192;
  const std::uint8_t selector = in.byte();
  return selector < first_other_selector ? selector % colour_count : read_int(in);
}

float read_real(Reader& in) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float max = std::numeric_limits<float>::max();
  // Around each rounding limit: the last value that rounds inside, the first that rounds out.
  const float edges[] = {nan,
                         -nan,
                         inf,
                         -inf,
                         max,
                         -max,
                         0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         0.02f,
                         0.03f,
                         0.5f,
                         -0.5f,
                         -0.4f,
                         1.5f,
                         2.5f,
                         32767.49f,
                         32767.5f,
                         std::nextafter(32767.5f, 0.0f),
                         -32768.5f,
                         std::nextafter(-32768.5f, -inf),
                         std::nextafter(-32768.5f, 0.0f),
                         2978.8f,
                         65535.4f,
                         std::nextafter(65535.5f, 0.0f),
                         65535.5f,
                         65536.0f,
                         1e10f,
                         -1e10f};
  switch (in.byte() % 4) {
    case 0:
      return edges[in.byte() % std::size(edges)];
    case 1:
      return static_cast<float>(in.raw<std::int16_t>()) / 16.0f;  // halves and sixteenths
    case 2:
      return static_cast<float>(in.raw<std::int16_t>()) + 0.5f;  // a tie to round
    default:
      return in.raw<float>();
  }
}

double read_double(Reader& in) {
  const double edges[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          32767.5,
                          std::nextafter(32767.5, 0.0),
                          -32768.5,
                          std::nextafter(-32768.5, -1e9),
                          -0.5,
                          0.5,
                          -0.0};
  switch (in.byte() % 3) {
    case 0:
      return edges[in.byte() % std::size(edges)];
    case 1:
      return static_cast<double>(in.raw<std::int32_t>()) / 4.0;
    default:
      return in.raw<double>();
  }
}

ScreenPoint read_point(Reader& in) {
  const int x = read_coordinate(in);
  const int y = read_coordinate(in);
  return {x, y};
}

// The rules, from the headers.

bool colour_ok(int colour) {
  return colour >= 0 && colour < colour_count;
}

bool sixteen_bit(double value) {
  const double rounded = std::nearbyint(value);
  return rounded >= -32768.0 && rounded <= 32767.0;
}

bool point_ok(ScreenPoint p) {
  return sixteen_bit(p.x) && sixteen_bit(p.y);
}

// What a call must do: not fail, fail with one error, or (flood_fill_with_queue, whose peak
// queue length is the fill's own business) perhaps fail with one error.
struct Expectation {
  enum class Kind { succeeds, fails, may_fail } kind = Kind::succeeds;
  Failure failure = Failure::illegal_function_call;
};

Expectation succeeds() {
  return {};
}
Expectation fails(Failure failure) {
  return {Expectation::Kind::fails, failure};
}

// The first fault among checks taken in argument order.
struct Checks {
  std::optional<Failure> first;
  Checks& check(bool ok, Failure failure) {
    if (!ok && !first) first = failure;
    return *this;
  }
  Checks& point(ScreenPoint p) { return check(point_ok(p), Failure::overflow); }
  Checks& colour(int c) { return check(colour_ok(c), Failure::illegal_function_call); }
  Expectation expect() const { return first ? fails(*first) : succeeds(); }
};

// The run's progress, read after record() returns.
struct Progress {
  Expectation current;  // the expectation of the call in progress
  bool program_ended = false;
  bool scene_drawn = false;
};
Progress progress;
bool has_display = true;

void expect(Expectation expectation) {
  progress.current = expectation;
}

// After a call returned: it must not have been due to fail.
void returned() {
  require(progress.current.kind != Expectation::Kind::fails, "a failing call returned");
  progress.current = succeeds();
}

void check_last_point(ScreenPoint expected) {
  require(last_point() == expected, "last point");
}

// The side-connected region of non-border pixels that holds seed: what a fill must paint.
int fill_region_size(ScreenPoint seed, int border_colour) {
  if (seed.x < 0 || seed.x >= screen_width || seed.y < 0 || seed.y >= screen_height) return 0;
  const Framebuffer& pixels = screen_pixels();
  const int start = seed.y * screen_width + seed.x;
  if (pixels[static_cast<std::size_t>(start)] == border_colour) return 0;
  std::vector<std::uint8_t> seen(screen_pixel_count, 0);
  std::vector<int> todo{start};
  seen[static_cast<std::size_t>(start)] = 1;
  int size = 0;
  while (!todo.empty()) {
    const int p = todo.back();
    todo.pop_back();
    ++size;
    const int x = p % screen_width;
    const int y = p / screen_width;
    const auto visit = [&](int q) {
      const auto i = static_cast<std::size_t>(q);
      if (seen[i] != 0 || pixels[i] == border_colour) return;
      seen[i] = 1;
      todo.push_back(q);
    };
    if (x > 0) visit(p - 1);
    if (x < screen_width - 1) visit(p + 1);
    if (y > 0) visit(p - screen_width);
    if (y < screen_height - 1) visit(p + screen_width);
  }
  return size;
}

void fill(Reader& in, bool own_queue) {
  const ScreenPoint seed = read_point(in);
  const int fill_colour = read_colour(in);
  const int border_colour = read_colour(in);
  const int capacity = own_queue ? read_int(in) : flood_fill_queue_capacity;
  Expectation expectation = Checks{}.point(seed).colour(fill_colour).colour(border_colour).expect();
  const int region =
      expectation.kind == Expectation::Kind::succeeds ? fill_region_size(seed, border_colour) : 0;
  // A queue holds only pixels reached and not yet painted, never more than the region; the
  // capacity counts as 1 below 1.
  if (expectation.kind == Expectation::Kind::succeeds && std::max(capacity, 1) < region) {
    expectation = {Expectation::Kind::may_fail, Failure::out_of_memory};
  }
  expect(expectation);
  const int painted = own_queue ? flood_fill_with_queue(seed, fill_colour, border_colour, capacity)
                                : flood_fill(seed, fill_colour, border_colour);
  returned();
  require(painted == region, "a fill painted other than its region");
  check_last_point(seed);
}

void play(Reader& in) {
  const int frequency_hz = read_int(in);
  const float duration_ticks = read_real(in);
  const bool frequency_ok =
      frequency_hz == 0 || (frequency_hz >= lowest_tone_hz && frequency_hz <= highest_tone_hz);
  const bool duration_ok = duration_ticks >= 0.0f && duration_ticks < duration_limit_ticks;
  expect(frequency_ok && duration_ok ? succeeds() : fails(Failure::illegal_function_call));
  const std::int64_t before = host::now_clocks();
  play_tone(frequency_hz, duration_ticks);
  returned();
  require(host::now_clocks() >= before, "the clock went back");
}

void wait(Reader& in, const virtual_host::Options& options) {
  const std::int32_t seconds = read_int(in);
  const std::int64_t before = host::now_clocks();
  expect(succeeds());
  wait_seconds(seconds);
  returned();
  const std::int64_t after = host::now_clocks();
  if (seconds <= 0) {
    require(after == before, "a wait of no seconds took time");
    return;
  }
  // 18.2 ticks a second, rounded: at least 18 ticks for one second.
  const std::int64_t ticks = (182 * std::int64_t{seconds} + 5) / 10;
  const std::int64_t deadline = (before / clocks_per_system_tick + ticks) * clocks_per_system_tick;
  const bool key_in_wait = options.key_press_clock && *options.key_press_clock >= before &&
                           *options.key_press_clock < deadline;
  require(after == (key_in_wait ? *options.key_press_clock : deadline), "the wait's end");
}

// A busy screen for fills: specks all over, from the random source.
void speckle(Reader& in) {
  const int specks = 16 * in.byte();
  const int colour = in.byte() % colour_count;
  expect(succeeds());
  for (int i = 0; i < specks; ++i) {
    const float x = random_unit() * screen_width;
    const float y = random_unit() * screen_height;
    plot_point(real_point(x, y), colour);
  }
  returned();
}

void call(Reader& in, const virtual_host::Options& options) {
  enum Operation {
    set_mode,
    clear,
    plot,
    line,
    box,
    circle,
    seed_fill,
    real_plot,
    round_int,
    random,
    tone,
    pause,
    silence,
    end,
    specks,
    scene,
    operation_count
  };
  switch (in.byte() % operation_count) {
    case set_mode: {
      const int mode = in.byte() % 2 == 0 ? graphics_mode_320x200x16 : read_int(in);
      const bool ok = mode == graphics_mode_320x200x16 && has_display;
      expect(ok ? succeeds() : fails(Failure::illegal_function_call));
      set_graphics_mode(mode);
      returned();
      check_last_point({160, 100});
      break;
    }
    case clear:
      clear_screen();
      check_last_point({160, 100});
      break;
    case plot: {
      const ScreenPoint p = read_point(in);
      const int colour = read_colour(in);
      expect(Checks{}.point(p).colour(colour).expect());
      plot_point(p, colour);
      returned();
      check_last_point(p);
      break;
    }
    case line: {
      const bool from_last = in.byte() % 2 == 0;
      const ScreenPoint start = from_last ? last_point() : read_point(in);
      const ScreenPoint end = read_point(in);
      const int colour = read_colour(in);
      expect(Checks{}.point(start).point(end).colour(colour).expect());
      if (from_last) {
        draw_line_to(end, colour);
      } else {
        draw_line(start, end, colour);
      }
      returned();
      check_last_point(end);
      break;
    }
    case box: {
      const bool outline = in.byte() % 2 == 0;
      const ScreenPoint a = read_point(in);
      const ScreenPoint b = read_point(in);
      const int colour = read_colour(in);
      expect(Checks{}.point(a).point(b).colour(colour).expect());
      if (outline) {
        draw_box(a, b, colour);
      } else {
        fill_box(a, b, colour);
      }
      returned();
      check_last_point(b);
      break;
    }
    case circle: {
      const ScreenPoint centre = read_point(in);
      const float radius = read_real(in);
      const int colour = read_colour(in);
      // Negative or NaN: illegal; rounding above 32767 (infinity too): overflow.
      const bool radius_legal = radius >= 0.0f;
      const bool radius_fits = !radius_legal || std::nearbyint(radius) <= 32767.0f;
      expect(Checks{}
                 .point(centre)
                 .check(radius_legal, Failure::illegal_function_call)
                 .check(radius_fits, Failure::overflow)
                 .colour(colour)
                 .expect());
      draw_circle(centre, radius, colour);
      returned();
      check_last_point(centre);
      break;
    }
    case seed_fill:
      fill(in, in.byte() % 2 == 0);
      break;
    case real_plot: {
      const float x = read_real(in);
      const float y = read_real(in);
      const int colour = read_colour(in);
      expect(Checks{}
                 .check(sixteen_bit(x), Failure::overflow)
                 .check(sixteen_bit(y), Failure::overflow)
                 .colour(colour)
                 .expect());
      const ScreenPoint p = real_point(x, y);
      require(
          p.x == static_cast<int>(std::nearbyint(x)) && p.y == static_cast<int>(std::nearbyint(y)),
          "real_point's rounding");
      plot_point(p, colour);
      returned();
      break;
    }
    case round_int: {
      const double value = read_double(in);
      expect(sixteen_bit(value) ? succeeds() : fails(Failure::overflow));
      const std::int16_t rounded = round_to_int(value);
      returned();
      require(rounded == static_cast<int>(std::nearbyint(value)), "round_to_int's rounding");
      break;
    }
    case random: {
      const float r = random_unit();
      require(r >= 0.0f && r < 1.0f && r * 16'777'216.0f == std::floor(r * 16'777'216.0f),
              "random_unit's range");
      break;
    }
    case tone:
      play(in);
      break;
    case pause:
      wait(in, options);
      break;
    case silence:
      silence_speaker();
      break;
    case end:
      progress.program_ended = true;
      end_program();
    case specks:
      speckle(in);
      break;
    case scene:
      // The whole scene takes some 13,000 calls: once per input is busy enough for its fills.
      if (progress.scene_drawn) break;
      progress.scene_drawn = true;
      expect(succeeds());
      draw_night_backdrop();
      draw_singer();
      draw_speaker_cabinets();
      returned();
      break;
  }
}

void check_recording(const virtual_host::Run& recording) {
  const Expectation& last = progress.current;
  if (progress.program_ended) {
    require(recording.exit_status == 0 && recording.failure_report.empty(), "end_program's end");
  }
  if (recording.failure_report.empty()) {
    require(recording.exit_status == 0, "an end without a report is not status 0");
    require(last.kind != Expectation::Kind::fails, "a failing call ended the run quietly");
  } else {
    require(recording.exit_status == failure_exit_status, "a failure's exit status");
    require(last.kind != Expectation::Kind::succeeds, "a call failed that must not");
    const std::string prefix = std::string("\r\n") + failure_message(last.failure) + " in module ";
    require(recording.failure_report.starts_with(prefix), "the failure report names another error");
  }
  for (const std::uint8_t p : recording.screens.latest)
    require(p < colour_count, "a pixel holds no colour");
  // The tones that sounded follow each other without overlap. A tone silenced before it began
  // keeps its planned start (with no length), so a later tone may start before it.
  const Tone* sounded = nullptr;
  for (std::size_t i = 0; i < recording.tones.size(); ++i) {
    const Tone& tone = recording.tones[i];
    if (i > 0) require(tone.queued_clock >= recording.tones[i - 1].queued_clock, "queue order");
    if (tone.end_clock == tone.start_clock) continue;
    if (sounded != nullptr) require(tone.start_clock >= sounded->end_clock, "tones overlap");
    sounded = &tone;
  }
  for (const Tone& tone : recording.tones) {
    require(tone.start_clock % clocks_per_tone_period == 0, "a tone off the period grid");
    require(tone.start_clock >= tone.queued_clock, "a tone starts before it is queued");
    require(tone.end_clock >= tone.start_clock, "a tone ends before it starts");
    require(tone.periods > 0, "a tone of no periods");
  }
  for (const std::int64_t clock : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0},
                                   recording.end_clock, std::numeric_limits<std::int64_t>::max()})
    virtual_host::screen_at(recording, clock);
}

}  // namespace
}  // namespace lilypads

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lilypads;
  Reader in(data, size);
  const std::uint8_t flags = in.byte();
  virtual_host::Options options;
  options.has_display = (flags & 1) == 0;
  if ((flags & 2) != 0) options.key_press_clock = in.raw<std::int64_t>();
  has_display = options.has_display;
  progress = {};
  const virtual_host::Run recording = virtual_host::run(
      [&] {
        for (int calls = 0; calls < max_calls_per_input && !in.done(); ++calls)
          call(in, options);
      },
      options);
  check_recording(recording);
  return 0;
}
