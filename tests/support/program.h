// What the tests of whole programs need around them: child processes with their own
// environment, a virtual X server, a sound server, screenshots, images, sound files, and key
// presses and window closing sent through X.
#pragma once

#include <sys/types.h>

#include <atomic>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lilypads::desktop_test {

using testing::read_file;
using testing::TempDir;

// Changes to the environment a child gets: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Finished {
  int wait_status = 0;
  double wall_seconds = 0.0;  // from start to end
  double cpu_seconds = 0.0;   // user and system time of the child
  long max_rss_kib = 0;       // its peak resident memory
  bool exited_with(int status) const;
  bool killed_by(int signal_number) const;
  std::string describe() const;
};

// A child process. Its standard output and error go to files; standard input is /dev/null.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
          const std::string& stdout_path, const std::string& stderr_path);
  // The same with standard error on stderr_descriptor of this process (e.g. a pipe's end), which
  // the caller keeps and closes.
  Process(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
          const std::string& stdout_path, int stderr_descriptor);
  ~Process();  // kills a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits at most timeout_seconds for the child to end; nullopt if it is still running.
  std::optional<Finished> wait_for(double timeout_seconds);
  bool running();
  void send_signal(int signal_number) const;
  double seconds_since_start() const;

 private:
  // Where standard error goes: a file at path, or descriptor when it is not negative.
  struct ErrorTo {
    std::string path;
    int descriptor = -1;
  };
  Process(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
          const std::string& stdout_path, const ErrorTo& error_to);

  pid_t pid_ = -1;
  std::int64_t start_ns_ = 0;
  std::optional<Finished> finished_;
};

// Runs a command through the shell and waits; returns its exit status (-1 if it did not exit).
int run_shell(const std::string& command);

// The environment variables the tests set for the programs they run: removed from what a child
// inherits, so the caller's desktop cannot leak in.
EnvironmentChanges clean_environment();

// An X server of its own (Xvfb) on a free display, width x height at 24 bits.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ready() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // for DISPLAY, e.g. ":3"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Which sound server a SoundServer runs: PulseAudio itself, or PipeWire with its session manager
// (WirePlumber) and its PulseAudio protocol server (pipewire-pulse), as desktops now ship it.
enum class SoundServerKind { pulseaudio, pipewire };
const char* name_of(SoundServerKind kind);

// A sound server of its own, which programs reach through the PulseAudio protocol, with one null
// sink named "capture" at sink_rate_hz mono 16-bit as its default (48 kHz, the show's rate, so
// nothing is resampled; another rate makes the server or the program resample), run from a
// runtime directory under dir. It runs as whatever user the tests do (root in CI warns and goes
// on). PipeWire gets a session bus of its own for WirePlumber; PulseAudio needs none.
class SoundServer {
 public:
  explicit SoundServer(const std::string& dir, SoundServerKind kind = SoundServerKind::pulseaudio,
                       int sink_rate_hz = 48'000);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  bool ready() const { return ready_; }
  SoundServerKind kind() const { return kind_; }
  int sink_rate_hz() const { return sink_rate_hz_; }
  // Where the server logs, for a test that fails (PipeWire: its own daemon's; the others log
  // next to it, each named after its program).
  const std::string& log_path() const { return log_path_; }
  // What a client needs in its environment to play to this server (PULSE_SERVER and a home).
  const EnvironmentChanges& client_environment() const { return client_environment_; }
  // The same for the program under test: under PulseAudio it has a socket of its own.
  const EnvironmentChanges& program_environment() const { return program_environment_; }
  // A command line for a client of this server, e.g. "pactl list short sink-inputs".
  std::string client_command(const std::string& command) const;
  // Drops every connection on the program's socket (its streams die with them), then takes
  // connections there again: as when a sound server restarts. True if both worked; PulseAudio
  // only.
  bool drop_program_connections() const;
  // Unloads the null sink, the server's only one (its monitor and the streams playing to it go
  // with it), as when a sound card is unplugged; true if that worked. add_sink loads one again,
  // named capture as at the start, and waits until it is the default; true once it is.
  bool remove_sink() const;
  bool add_sink() const;
  // How many streams play to the server now; -1 if it cannot tell.
  int playing_streams() const;
  // How long after its sink (named capture) mixes a sample, which its monitor records at once,
  // the sink plays it, in seconds: the latency the server says the sink is configured for.
  // That is what its latency stands at as it mixes a block; the latency it says it has now falls
  // from there until the next block (a PulseAudio null sink's, read 40 times in half a second:
  // 0.1 to 19.9 ms against 20 ms configured), so one reading of it would put the sound up to a
  // block early. nullopt if it does not say.
  std::optional<double> sink_latency_s() const;
  // When the server found a stream playing to it with no samples ready as it mixed (an underrun,
  // which it logs once each time a stream runs dry, PulseAudio's "underrun of" and
  // pipewire-pulse's "UNDERFLOW"), in seconds since process started, in order. The times come
  // from the server's log clock counted from its first line, which it writes as it starts: within
  // a few tens of milliseconds.
  std::vector<double> underruns_s(const Process& process) const;
  // Sends signal_number to every process of the server (SIGSTOP freezes it as a stalled server
  // is, SIGCONT lets it go on).
  void send_signal(int signal_number) const;

  // Whether the server of kind, parec and pactl are installed.
  static bool installed(SoundServerKind kind = SoundServerKind::pulseaudio);

 private:
  bool start_pulseaudio(const std::string& dir);
  bool start_pipewire(const std::string& dir);
  // Waits until pactl reaches the server, for as long as every process of it runs.
  bool answers() const;

  SoundServerKind kind_;
  int sink_rate_hz_;
  std::string dir_;
  // Started in order, stopped in reverse.
  std::vector<std::unique_ptr<Process>> processes_;
  EnvironmentChanges client_environment_;
  EnvironmentChanges program_environment_;
  std::string program_socket_;
  std::string log_path_;
  // The process that serves the PulseAudio protocol, whose log tells of its streams' underruns.
  const Process* stream_server_ = nullptr;
  std::string stream_log_path_;
  bool ready_ = false;
};

// Records what the sound server's sink plays (its monitor) as raw mono 16-bit samples at the
// sink's rate into path, from construction until stop(). It also times the recording: the file's
// growth, watched every couple of milliseconds, tells when each sample was played. A sink plays its
// samples at the sample rate and each reaches the file within a fragment (20 ms) of being
// played; but a server that stalls plays what it missed at once when it goes on, so only the
// growth around a sample's own arrival counts for it.
class SinkCapture {
 public:
  SinkCapture(const SoundServer& server, const std::string& path, const std::string& log_path);
  ~SinkCapture();
  SinkCapture(const SinkCapture&) = delete;
  SinkCapture& operator=(const SinkCapture&) = delete;
  bool started() const { return recorder_.started(); }
  // Waits at most timeout_seconds for the first samples to reach the file; when they did, in
  // seconds since process started, or nullopt.
  std::optional<double> recording_since(const Process& process, double timeout_seconds) const;
  // Ends the recording (the samples so far stay in the file).
  void stop();
  // When sample (counted from the first recorded) played, in seconds since process started;
  // nullopt if it was not recorded. Only once stopped.
  std::optional<double> played_at(std::int64_t sample, const Process& process) const;
  // The first of the first samples recorded (counted from the first) that played at or after
  // at_s, in seconds since process started; samples if none did. Only once stopped.
  std::int64_t first_played_at_or_after(double at_s, std::int64_t samples,
                                        const Process& process) const;

 private:
  // The file had grown to samples at monotonic time at_ns.
  struct Growth {
    std::int64_t at_ns = 0;
    std::int64_t samples = 0;
  };
  void watch(const std::string& path);

  std::int64_t rate_hz_;
  Process recorder_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::int64_t> first_growth_ns_ = 0;  // 0 until the file first grew
  std::vector<Growth> growth_;                     // the watcher's own until it has stopped
  std::thread watcher_;
};

// Watches a few of the screen's pixels in the window named window_name on display, as the view
// shows them (view_area), from construction until stop(): every couple of milliseconds it reads
// them, and logs each time the set of dark ones (black, nearly) changes. Once it has started, X
// errors no longer end the test's process (the window goes when its program ends).
class PixelWatch {
 public:
  struct Change {
    double at_s = 0.0;       // seconds since process started
    std::uint32_t dark = 0;  // bit i: points[i] is dark
  };
  PixelWatch(const std::string& display, const std::string& window_name,
             std::vector<std::pair<int, int>> points, const Process& process);
  ~PixelWatch();
  PixelWatch(const PixelWatch&) = delete;
  PixelWatch& operator=(const PixelWatch&) = delete;
  // Stops watching and gives what was seen.
  std::vector<Change> stop();
  // When the watch last read the window, in seconds since process started (0: never): changes
  // up to then were seen. Only once stopped.
  double watched_until_s() const { return watched_until_s_; }

 private:
  void watch(std::string display, std::string window_name);

  std::vector<std::pair<int, int>> points_;
  const Process& process_;
  std::atomic<bool> stopping_ = false;
  std::vector<Change> changes_;   // the watcher's own until it has stopped
  double watched_until_s_ = 0.0;  // likewise
  std::thread watcher_;
};

// The offset at which needle's samples occur in haystack, searched from haystack_from on, or -1.
std::ptrdiff_t find_samples(const std::vector<std::int16_t>& haystack,
                            const std::vector<std::int16_t>& needle, std::ptrdiff_t haystack_from);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, 3 bytes a pixel
  const std::uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)) *
                3];
  }
  std::uint8_t* at(int x, int y) {
    return const_cast<std::uint8_t*>(std::as_const(*this).at(x, y));
  }
};

std::optional<Image> read_ppm(const std::string& path);
bool write_ppm(const std::string& path, const Image& image);
// Any image file ImageMagick reads, as RGB.
std::optional<Image> read_image(const std::string& path, const std::string& scratch_ppm);
// The content of the window named window_name on display, as RGB; nullopt while there is none.
std::optional<Image> screenshot_window(const std::string& display, const std::string& window_name,
                                       const std::string& scratch_ppm);

// How a screenshot of the window compares with the 320 x 200 screen it should show: the screen
// at 4:3, as large as fits, centred, with black bars. Pixels well inside a screen pixel must
// have its colour; pixels within one output pixel of an edge between screen pixels (where the
// linear step blends) must lie between the colours meeting there; the bars must be black.
struct ViewComparison {
  int checked = 0;  // pixels held to one screen pixel's colour
  int blended = 0;  // pixels on an edge, held to the colours around it
  int mismatches = 0;
  std::string first_mismatch;
  Image diff;  // the screenshot dimmed, with every mismatch in bright red
};
ViewComparison compare_view(const Image& screenshot, const Image& screen);

// Where the screen shows in a width x height window: the largest 4:3 area, centred, its other
// side rounded to the nearest pixel.
struct ViewArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
ViewArea view_area(int width, int height);

// How a screenshot of the window compares with the recorder's picture scaled to the size of the
// window's view_area (--png-size): inside that area every pixel exactly the picture's, outside
// it black. Counts in ViewComparison::checked the pixels compared with the picture.
ViewComparison compare_view_exactly(const Image& screenshot, const Image& picture);

// 16-bit mono samples: a WAV file's data (nullopt unless 16-bit mono PCM), or a raw file's.
std::optional<std::vector<std::int16_t>> read_wav_samples(const std::string& path,
                                                          int* sample_rate_hz);
std::vector<std::int16_t> read_raw_samples(const std::string& path);
// The recorder's sound of the show, as the recorder binary writes it into a WAV file in dir;
// empty if it could not, or not at sample_rate_hz. And where samples' first sound is (their size
// if silent).
std::vector<std::int16_t> recorded_sound(const std::string& recorder, const TempDir& dir,
                                         int sample_rate_hz);
std::ptrdiff_t first_sound(const std::vector<std::int16_t>& samples);

// The X id of the window named window_name on display; 0 while there is none.
unsigned long window_id(const std::string& display, const std::string& window_name);
// The window's _NET_WM_ICON: width, height, then width x height 0xAARRGGBB pixels (the first
// icon it carries); empty without one.
std::vector<std::uint32_t> window_icon(const std::string& display, const std::string& window_name);

// Sends a key press and release of keysym name (an X keysym name such as "F11" or "space") to
// the window named window_name, with Alt held if alt.
bool send_key(const std::string& display, const std::string& window_name, const char* keysym_name,
              bool alt);
// Gives the window named window_name the keyboard focus, as a window manager does when the user
// clicks it (Wine passes keys on only to a window it has seen take the focus).
bool focus_window(const std::string& display, const std::string& window_name);
// Resizes the window named window_name, as a user dragging its border does.
bool resize_window(const std::string& display, const std::string& window_name, int width,
                   int height);
// Asks the window named window_name to close, as a window manager's close button does.
bool close_window(const std::string& display, const std::string& window_name);

}  // namespace lilypads::desktop_test
