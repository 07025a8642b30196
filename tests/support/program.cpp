/*
 * Runs programs under test and observes them from outside: as child processes, as windows on a
 * virtual X display, and as sound arriving at a private sound server. Process starts a child and
 * reaps it; SoundServer, SinkCapture and the display helpers rest on it, on plain child processes
 * or on shell commands. Window helpers each open an X connection of their own, find the window by
 * name and close again. Times from the sound capture, the server log and the pixel watch are
 * turned into seconds since a given Process started, so they can be compared. Both watcher threads
 * must be joined before their records are read.
 */
#include "tests/support/program.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace lilypads::desktop_test {

namespace {

constexpr double nanoseconds_per_second = 1e9;
// How long Xvfb may take to start listening.
constexpr int display_start_timeout_ms = 15'000;
// The linear step blends an output pixel with the screen pixel next door only if the pixel's
// centre lies within half an output pixel of the edge between them: its prescaled texels are no
// larger than output pixels.
constexpr double blend_reach_pixels = 0.5;
// Rounding in a renderer's linear step may move a colour this much even between equal texels.
constexpr int colour_tolerance = 2;

// The common time base here. It is monotonic, so setting the wall clock during a test cannot bend
// a duration, and differences between two calls are meaningful across threads.
std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Overlays the changes on this process's own environment, in order, so a later change to the same
// name wins over an earlier one. The sound server setup relies on that when it appends a second
// PULSE_SERVER entry instead of editing the first.
std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Splits at the first equals sign, so a value may itself contain more of them: A=b=c gives the
    // name A and the value b=c.
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      // A change without a value removes the variable altogether, which a program can tell apart
      // from one set to an empty string.
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables)
    result.push_back(name + "=" + value);
  return result;
}

// Builds the null-terminated array that the spawn calls expect. The pointers lead into the given
// strings, which must therefore outlive the array and stay unmodified while it is in use.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The first window under (and including) window whose name is name.
Window find_named_window(Display* display, Window window, const std::string& name) {
  // A depth-first search in which a window is tested before its children, so the outermost match
  // on a branch wins.
  char* window_name = nullptr;
  if (XFetchName(display, window, &window_name) != 0 && window_name != nullptr) {
    const bool match = name == window_name;
    // Xlib allocated the name, so it is compared first and freed on both the matching and the
    // non-matching path.
    XFree(window_name);
    if (match) return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window that cannot be queried counts as having no match beneath it; 0 is the "not found"
  // value throughout.
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  // Stops at the first child that yields a match, but still falls through to free the list of
  // children.
  for (unsigned int i = 0; i < count && found == 0; ++i)
    found = find_named_window(display, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

// Owns one connection to a display and looks for the window once, while it is constructed. A
// window that appears later is found only by constructing another XConnection, as
// PixelWatch::watch does. Callers must test ready() before using either field.
struct XConnection {
  Display* display = nullptr;
  Window window = 0;
  XConnection(const std::string& display_name, const std::string& window_name) {
    display = XOpenDisplay(display_name.c_str());
    if (display != nullptr)
      window = find_named_window(display, DefaultRootWindow(display), window_name);
  }
  ~XConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  bool ready() const { return display != nullptr && window != 0; }
};

// Sends a synthetic key event straight to the window, so it arrives whichever window has the input
// focus. Nothing is flushed here; the caller has to follow with XSync.
void send_key_event(XConnection& x, int type, KeyCode keycode, unsigned int state) {
  XEvent event{};
  event.xkey.type = type;
  event.xkey.display = x.display;
  event.xkey.window = x.window;
  event.xkey.root = DefaultRootWindow(x.display);
  event.xkey.subwindow = None;
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = keycode;
  event.xkey.state = state;
  // The mask chooses which clients receive the event: those that selected this kind of key event
  // on the window or, as propagation is on, on an ancestor.
  const long mask = type == KeyPress ? KeyPressMask : KeyReleaseMask;
  XSendEvent(x.display, x.window, True, mask, &event);
}

// Tests red, green and blue against a range widened by the tolerance on both sides: low 100 and
// high 120 accept 98 to 122. The sums are made as int, so they cannot wrap at 0 or 255.
bool channels_within(const std::uint8_t* pixel, const std::uint8_t* low, const std::uint8_t* high) {
  for (int c = 0; c < 3; ++c) {
    if (pixel[c] + colour_tolerance < low[c] || pixel[c] > high[c] + colour_tolerance) return false;
  }
  return true;
}

}  // namespace

// The status code means something only after a normal exit, so that is tested first; a process
// killed by a signal matches no status.
bool Finished::exited_with(int status) const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status;
}

bool Finished::killed_by(int signal_number) const {
  return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number;
}

std::string Finished::describe() const {
  std::ostringstream text;
  if (WIFEXITED(wait_status)) {
    text << "exited with status " << WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    text << "killed by signal " << WTERMSIG(wait_status);
  } else {
    text << "wait status " << wait_status;
  }
  text << " after " << wall_seconds << " s";
  return text.str();
}

// A descriptor of -1 tells the shared constructor to open the path for standard error.
Process::Process(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                 const std::string& stdout_path, const std::string& stderr_path)
    : Process(argv, changes, stdout_path, ErrorTo{stderr_path, -1}) {}

// A descriptor of 0 or more takes precedence over the path, which stays empty here.
Process::Process(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                 const std::string& stdout_path, int stderr_descriptor)
    : Process(argv, changes, stdout_path, ErrorTo{{}, stderr_descriptor}) {}

// Starts the program at once. argv must hold at least the program's name, since its first entry is
// what gets looked up and run. A failed start is not thrown but recorded in pid_.
Process::Process(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                 const std::string& stdout_path, const ErrorTo& error_to) {
  // Copies, because the spawn call takes pointers to non-const characters. All four vectors have
  // to live until posix_spawnp has returned.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environment_with(changes);
  std::vector<char*> argument_pointers = c_strings(arguments);
  std::vector<char*> environment_pointers = c_strings(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (error_to.descriptor >= 0) {
    // The child gets a duplicate; the caller's own descriptor stays open and remains the caller's
    // to close.
    posix_spawn_file_actions_adddup2(&actions, error_to.descriptor, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_to.path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // The child meets a closed pipe as a program started from a shell does, whatever the test
  // runner itself does with SIGPIPE (an ignored signal stays ignored across exec).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  // Without this flag the set of default signals would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // Taken before the spawn, so the measured times include the cost of starting the program.
  start_ns_ = monotonic_ns();
  if (posix_spawnp(&pid_, argument_pointers[0], &actions, &attributes, argument_pointers.data(),
                   environment_pointers.data()) != 0) {
    // The other methods act only on a pid above 0. That test matters: kill with a pid of -1 would
    // signal every process this user may signal.
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

// Ends a child that is still running and reaps it, so no test leaves a process or a zombie behind.
// A finished child is left alone, since its pid may by then belong to another process.
Process::~Process() {
  if (pid_ > 0 && !finished_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls until the child has ended or the time is up, and remembers the result, so later calls
// return the same one at once. For a program that never started the result is empty without any
// wait.
std::optional<Finished> Process::wait_for(double timeout_seconds) {
  if (finished_ || pid_ <= 0) return finished_;
  const std::int64_t give_up_ns =
      monotonic_ns() + static_cast<std::int64_t>(timeout_seconds * nanoseconds_per_second);
  for (;;) {
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also hands over the resource use of this one child. A
    // child can be reaped only once, hence the stored result.
    const pid_t ended = ::wait4(pid_, &status, WNOHANG, &usage);
    if (ended == pid_) {
      Finished finished;
      finished.wait_status = status;
      // The end is noticed at a poll, so the wall time can exceed the true one by about the 5 ms
      // sleep.
      finished.wall_seconds = seconds_since_start();
      // User and system time together: 1.25 s of user and 0.5 s of system time give 1 + 750000 /
      // 1e6 = 1.75 s.
      finished.cpu_seconds =
          static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      finished.max_rss_kib = usage.ru_maxrss;
      finished_ = finished;
      return finished_;
    }
    // Tested after the look at the child, so that a timeout of 0 still looks once; running()
    // depends on this.
    if (monotonic_ns() >= give_up_ns) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Not a pure query: a child that has ended is reaped here and its result stored for a later
// wait_for.
bool Process::running() {
  return pid_ > 0 && !wait_for(0.0);
}

// A child that has ended but is not yet reaped still holds its pid, so the signal cannot reach a
// stranger; after reaping nothing is sent.
void Process::send_signal(int signal_number) const {
  if (pid_ > 0 && !finished_) ::kill(pid_, signal_number);
}

// Goes on counting after the process has ended. Subtracting two processes' values taken at the
// same moment gives the distance between their starts.
double Process::seconds_since_start() const {
  return static_cast<double>(monotonic_ns() - start_ns_) / nanoseconds_per_second;
}

// Gives the exit status of the shell, which for a pipeline is that of its last command, or -1 if
// the shell did not exit normally.
int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lists removals only, so whatever else is in the test runner's environment is still inherited.
// Settings that a caller appends after these win, by the order rule of environment_with.
EnvironmentChanges clean_environment() {
  EnvironmentChanges changes;
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE",
        "SDL_DISKAUDIODELAY", "SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION"}) {
    changes.emplace_back(name, std::nullopt);
  }
  return changes;
}

// Lets the server choose a free display number itself and report it through a pipe, so that
// several tests can run side by side. The constructor returns once the number has come or the wait
// has failed.
VirtualDisplay::VirtualDisplay(int width, int height) {
  int fds[2];
  // The read end is then marked close-on-exec, so the server inherits the write end alone, whose
  // number is passed in its arguments.
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> arguments = {
      "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
      // By default the server resets whenever its last client leaves, and drops whoever
      // connects meanwhile: SDL connects, leaves and connects again as it starts.
      "-noreset"};
  std::vector<char*> argument_pointers = c_strings(arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned =
      posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argument_pointers.data(), environ);
  // The parent's write end is closed next. While it stayed open, a server that died early would
  // bring no end of file, and the poll below would sit out its full timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  // The number comes as text ending in a newline: the bytes 9, 9, newline make the name ":99". The
  // timeout applies to each byte anew. If the server dies, the read returns 0 and the loop ends.
  while (::poll(&ready, 1, display_start_timeout_ms) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  // Without a number the name is left unset, while the server, if it still runs, is ended by the
  // destructor.
  if (!number.empty()) name_ = ":" + number;
}

// SIGTERM rather than SIGKILL gives the server the chance to remove its socket and lock file,
// which would otherwise keep the display number occupied.
VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Reads a binary PPM and brings its samples to 8 bits. Any malformed header, short data or sample
// out of range gives an empty result rather than a partial image.
std::optional<Image> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic != "P6") return std::nullopt;
  // Skips white space and comment lines before a number. A failed read is not reported here; it
  // leaves the stream in a failed state, which is tested once after all three numbers.
  auto next_number = [&in]() {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    long value = -1;
    in >> value;
    return value;
  };
  // Bounds the allocation below at 2^26 pixels, so a damaged header cannot demand an enormous
  // buffer.
  constexpr long most_pixels = 1L << 26;
  const long width = next_number();
  const long height = next_number();
  const long max_value = next_number();
  // Exactly one white space character separates the header from the samples. Skipping more would
  // swallow samples whose bytes happen to look like white space.
  in.get();
  // The signs are tested before the division, which a height of 0 would break. Dividing avoids an
  // overflowing product: with a height of 8192 the widest image allowed is 67108864 / 8192 = 8192.
  if (!in || width <= 0 || height <= 0 || width > most_pixels / height || max_value < 1 ||
      max_value > 65535)
    return std::nullopt;
  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.resize(static_cast<std::size_t>(width * height) * 3);
  // Samples of one byte up to a maximum of 255, of two (most significant first) above it; each
  // scaled to 0..255 and rounded, so 4-bit samples (maximum 15) come back exactly as 8-bit ones.
  const std::size_t sample_bytes = max_value > 255 ? 2 : 1;
  std::vector<unsigned char> samples(image.rgb.size() * sample_bytes);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
  // A file with too few samples fails here; bytes after the last sample are ignored.
  if (!in) return std::nullopt;
  for (std::size_t i = 0; i < image.rgb.size(); ++i) {
    long value = samples[i * sample_bytes];
    if (sample_bytes == 2) value = value << 8 | samples[i * sample_bytes + 1];
    // A sample above the maximum would scale to more than 255 and wrap in the cast.
    if (value > max_value) return std::nullopt;
    // Adding half the maximum rounds to nearest: 7 of 15 gives (1785 + 7) / 15 = 119, and 32768 of
    // 65535 gives 128.
    image.rgb[i] = static_cast<std::uint8_t>((value * 255 + max_value / 2) / max_value);
  }
  return image;
}

// The image must hold three bytes per pixel without padding. With a maximum of 255, read_ppm gives
// the same bytes back. If the file cannot be opened, the writes do nothing and the result is
// false.
bool write_ppm(const std::string& path, const Image& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.rgb.data()),
            static_cast<std::streamsize>(image.rgb.size()));
  return static_cast<bool>(out);
}

// Has ImageMagick turn whatever format it can read into a PPM, which is left at scratch_ppm. Both
// paths stand between single quotes in the command, so neither may contain one.
std::optional<Image> read_image(const std::string& path, const std::string& scratch_ppm) {
  if (run_shell("convert '" + path + "' ppm:'" + scratch_ppm + "' 2>/dev/null") != 0) {
    return std::nullopt;
  }
  return read_ppm(scratch_ppm);
}

std::optional<Image> screenshot_window(const std::string& display, const std::string& window_name,
                                       const std::string& scratch_ppm) {
  const std::string command = "xwd -display '" + display + "' -name '" + window_name +
                              "' -silent 2>/dev/null | convert xwd:- ppm:'" + scratch_ppm +
                              "' 2>/dev/null";
  // The status is that of convert, the last in the pipeline. If xwd finds no window, convert
  // receives no image and fails in its turn.
  if (run_shell(command) != 0) return std::nullopt;
  return read_ppm(scratch_ppm);
}

// The largest 4:3 area that fits the window, centred. A window of 1920 x 1080 would need a height
// of 1440, so the height decides: 1440 x 1080 with left at 240.
ViewArea view_area(int width, int height) {
  ViewArea area{0, 0, width, static_cast<int>(std::lround(width * 3.0 / 4.0))};
  if (area.height > height) {
    area.height = height;
    area.width = static_cast<int>(std::lround(height * 4.0 / 3.0));
  }
  // Integer division puts an odd remainder on the right or the bottom: 640 x 400 gives an area 533
  // wide, with 53 pixels to its left and 54 to its right.
  area.left = (width - area.width) / 2;
  area.top = (height - area.height) / 2;
  return area;
}

// Demands equality in every channel, both in the picture and in the black bars around it. The diff
// image shows matching pixels darkened to a quarter and differing ones in red.
ViewComparison compare_view_exactly(const Image& screenshot, const Image& picture) {
  ViewComparison result;
  result.diff = screenshot;
  const ViewArea area = view_area(screenshot.width, screenshot.height);
  if (picture.width != area.width || picture.height != area.height) {
    // With different sizes no pixel can be matched to another, so this counts as one mismatch and
    // the diff stays a plain copy of the screenshot.
    result.mismatches = 1;
    result.first_mismatch = "the recorder's picture is " + std::to_string(picture.width) + " x " +
                            std::to_string(picture.height) + ", the window's area " +
                            std::to_string(area.width) + " x " + std::to_string(area.height);
    return result;
  }
  static constexpr std::uint8_t black[3] = {0, 0, 0};
  for (int y = 0; y < screenshot.height; ++y) {
    for (int x = 0; x < screenshot.width; ++x) {
      const std::uint8_t* pixel = screenshot.at(x, y);
      const bool inside = x >= area.left && x < area.left + area.width && y >= area.top &&
                          y < area.top + area.height;
      const std::uint8_t* expected = inside ? picture.at(x - area.left, y - area.top) : black;
      // Counts the picture's pixels alone, whereas mismatches include those in the bars.
      if (inside) ++result.checked;
      std::uint8_t* d = result.diff.at(x, y);
      if (std::equal(pixel, pixel + 3, expected)) {
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<std::uint8_t>(d[c] / 4);
        continue;
      }
      // The message describes the first mismatch in reading order, row by row; later ones are only
      // counted.
      if (result.mismatches++ == 0) {
        std::ostringstream text;
        text << "(" << x << ", " << y << ") is " << int{pixel[0]} << "," << int{pixel[1]} << ","
             << int{pixel[2]} << ", the recorder's " << int{expected[0]} << "," << int{expected[1]}
             << "," << int{expected[2]};
        result.first_mismatch = text.str();
      }
      d[0] = 255;
      d[1] = 0;
      d[2] = 0;
    }
  }
  return result;
}

// For pictures scaled by a renderer, whose pixels may blend at the edges between screen pixels.
// Pixels well inside a screen pixel must show its colour, those near an edge may lie between the
// neighbouring colours, and a narrow band along the picture's border is not judged.
ViewComparison compare_view(const Image& screenshot, const Image& screen) {
  ViewComparison result;
  result.diff = screenshot;
  const int width = screenshot.width;
  const int height = screenshot.height;
  // Bound by position, so this depends on the order of the fields in ViewArea.
  const auto [left, top, picture_width, picture_height] = view_area(width, height);
  // Output pixels per screen pixel. A 320 x 200 screen in an 800 x 600 window gives 2.5 across and
  // 3 down, so pixels are not square.
  const double pixel_width = static_cast<double>(picture_width) / screen.width;
  const double pixel_height = static_cast<double>(picture_height) / screen.height;
  static constexpr std::uint8_t black[3] = {0, 0, 0};

  auto mismatch = [&](int x, int y, const std::string& what) {
    if (result.mismatches++ == 0) {
      std::ostringstream text;
      const std::uint8_t* p = screenshot.at(x, y);
      text << "(" << x << ", " << y << ") is " << int{p[0]} << "," << int{p[1]} << "," << int{p[2]}
           << ": " << what;
      result.first_mismatch = text.str();
    }
    std::uint8_t* d = result.diff.at(x, y);
    d[0] = 255;
    d[1] = 0;
    d[2] = 0;
  };

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* d = result.diff.at(x, y);
      // Each pixel is darkened before it is judged; mismatch then paints over it in red.
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>(d[c] / 4);
      const std::uint8_t* pixel = screenshot.at(x, y);
      // Leaves out the outermost column on either side of the area, while outside starts one
      // column beyond it. The band between the two is two pixels wide at each edge.
      const bool inside_x = x > left && x < left + picture_width - 1;
      const bool inside_y = y > top && y < top + picture_height - 1;
      const bool outside =
          x < left - 1 || x > left + picture_width || y < top - 1 || y > top + picture_height;
      if (outside) {
        if (!channels_within(pixel, black, black)) mismatch(x, y, "the bars must be black");
        continue;
      }
      if (!inside_x || !inside_y) continue;  // the picture's own border may blend with the bars

      // Where the pixel's centre falls on the screen, in screen pixels.
      const double u = (x - left + 0.5) / pixel_width;
      // At a scale of 2.5 with left at 0, the output pixel x = 1 has u = 1.5 / 2.5 = 0.6 and lies
      // in screen pixel 0; x = 2 has u = 1.0 and lies exactly on the edge between 0 and 1.
      const double v = (y - top + 0.5) / pixel_height;
      // The limit keeps the index on the screen even if the division should round up to its full
      // width.
      const int sx = std::min(static_cast<int>(u), screen.width - 1);
      const int sy = std::min(static_cast<int>(v), screen.height - 1);
      const double fu = u - sx;
      const double fv = v - sy;
      // The neighbour across the nearer edge, and whether the pixel is near enough to blend.
      const int nx = std::clamp(fu < 0.5 ? sx - 1 : sx + 1, 0, screen.width - 1);
      // At the rim of the screen the clamp makes the pixel its own neighbour, so nothing widens
      // the range there.
      const int ny = std::clamp(fv < 0.5 ? sy - 1 : sy + 1, 0, screen.height - 1);
      // The distance to the nearer edge, converted from screen to output pixels. At a scale of
      // 2.5, fu = 0.6 is 0.4 * 2.5 = 1 output pixel away and must match strictly; fu = 0 is on the
      // edge and may blend.
      const bool near_x = std::min(fu, 1.0 - fu) * pixel_width < blend_reach_pixels;
      const bool near_y = std::min(fv, 1.0 - fv) * pixel_height < blend_reach_pixels;
      std::uint8_t low[3];
      std::uint8_t high[3];
      const std::uint8_t* own = screen.at(sx, sy);
      for (int c = 0; c < 3; ++c)
        low[c] = high[c] = own[c];
      // Near one edge two screen pixels bound the colour, near a corner four. Where an axis is not
      // near, its loop visits the same index twice, which changes nothing.
      if (near_x || near_y) {
        ++result.blended;
        for (const int cx : {sx, near_x ? nx : sx}) {
          for (const int cy : {sy, near_y ? ny : sy}) {
            const std::uint8_t* around = screen.at(cx, cy);
            for (int c = 0; c < 3; ++c) {
              low[c] = std::min(low[c], around[c]);
              high[c] = std::max(high[c], around[c]);
            }
          }
        }
      } else {
        // Together with blended this accounts for each judged pixel of the picture, so a caller
        // can tell how much was held to a single colour.
        ++result.checked;
      }
      if (!channels_within(pixel, low, high)) {
        std::ostringstream what;
        what << "screen pixel (" << sx << ", " << sy << ") is " << int{own[0]} << "," << int{own[1]}
             << "," << int{own[2]};
        mismatch(x, y, what.str());
      }
    }
  }
  return result;
}

// Walks the chunks of a RIFF file and returns its samples if they are 16-bit mono PCM; anything
// else gives an empty result.
std::optional<std::vector<std::int16_t>> read_wav_samples(const std::string& path,
                                                          int* sample_rate_hz) {
  const std::string bytes = read_file(path);
  // memcpy copes with offsets that are not aligned. The bytes are taken in the machine's own
  // order, which has to be little-endian to agree with the file.
  auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
  };
  // Also ensures the 12 bytes of the header are there before the walk starts behind them.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return std::nullopt;
  }
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    // A chunk that claims more than the file holds ends the reading, so the copy below stays
    // within the bytes.
    if (body + size > bytes.size()) return std::nullopt;
    if (id == "fmt ") {
      constexpr std::uint16_t pcm = 1;
      format_ok = u16(body) == pcm && u16(body + 2) == 1 && u16(body + 14) == 16;
      // Stored even if the format turns out not to be accepted, so the rate counts only together
      // with a result.
      if (sample_rate_hz != nullptr) *sample_rate_hz = static_cast<int>(u32(body + 4));
    } else if (id == "data") {
      // The samples cannot be interpreted before their format is known, so a data chunk that comes
      // first is refused as well.
      if (!format_ok) return std::nullopt;
      std::vector<std::int16_t> samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + body, samples.size() * 2);
      return samples;
    }
    // Chunks start at even offsets: a body of 5 bytes at 20 is followed by a padding byte, and the
    // next chunk begins at 26.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// For headerless 16-bit samples, such as SinkCapture records. Half a sample at the end, as an
// interrupted recording may leave, is dropped.
std::vector<std::int16_t> read_raw_samples(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Runs the recorder to its end and reads what it wrote. Failure of the program, an unreadable file
// and a different rate all give an empty vector, the same as a recording without samples.
std::vector<std::int16_t> recorded_sound(const std::string& recorder, const TempDir& dir,
                                         int sample_rate_hz) {
  const std::string wav = dir.file("recorded.wav");
  if (run_shell("'" + recorder + "' --wav '" + wav + "'") != 0) return {};
  int recorded_rate_hz = 0;
  const auto samples = read_wav_samples(wav, &recorded_rate_hz);
  if (!samples || recorded_rate_hz != sample_rate_hz) return {};
  return *samples;
}

// The index of the first sample other than 0; for silence or an empty vector it equals the number
// of samples, so callers compare it with the size.
std::ptrdiff_t first_sound(const std::vector<std::int16_t>& samples) {
  return std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }) -
         samples.begin();
}

// The id stays usable after this connection has closed, because the window belongs to the program
// that made it.
unsigned long window_id(const std::string& display, const std::string& window_name) {
  XConnection x(display, window_name);
  return x.ready() ? x.window : 0;
}

std::vector<std::uint32_t> window_icon(const std::string& display, const std::string& window_name) {
  XConnection x(display, window_name);
  if (!x.ready()) return {};
  // Asks for the atom without creating it: if nobody on this display has used the name yet, no
  // window can have the property.
  const Atom icon_atom = XInternAtom(x.display, "_NET_WM_ICON", True);
  if (icon_atom == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  // Up to a 256 x 256 icon, in 32-bit items.
  constexpr long max_items = 2 + 256 * 256;
  if (XGetWindowProperty(x.display, x.window, icon_atom, 0, max_items, False, XA_CARDINAL, &type,
                         &format, &count, &bytes_after, &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::vector<std::uint32_t> icon;
  if (format == 32 && count >= 2) {
    // Xlib hands 32-bit items back as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    // The property holds width, height and then the pixels, possibly followed by further icons.
    // This takes the first alone: 48 x 48 is 2 + 2304 = 2306 items. The smaller of size and count
    // guards against a property cut short.
    const unsigned long size = 2 + items[0] * items[1];
    for (unsigned long i = 0; i < std::min(count, size); ++i)
      icon.push_back(static_cast<std::uint32_t>(items[i]));
  }
  // The property's memory is Xlib's, so its items are copied out before this.
  XFree(data);
  return icon;
}

bool send_key(const std::string& display, const std::string& window_name, const char* keysym_name,
              bool alt) {
  XConnection x(display, window_name);
  if (!x.ready()) return false;
  const KeyCode key = XKeysymToKeycode(x.display, XStringToKeysym(keysym_name));
  const KeyCode alt_key = XKeysymToKeycode(x.display, XStringToKeysym("Alt_L"));
  // The keyboard must have an Alt_L key even when alt is false, or nothing is sent.
  if (key == 0 || alt_key == 0) return false;
  const unsigned int state = alt ? Mod1Mask : 0;
  // The order and the states follow a real keyboard. An event's state tells the modifiers held
  // just before it, so the press of Alt itself carries none and its release still carries Mod1.
  if (alt) send_key_event(x, KeyPress, alt_key, 0);
  send_key_event(x, KeyPress, key, state);
  send_key_event(x, KeyRelease, key, state);
  if (alt) send_key_event(x, KeyRelease, alt_key, state);
  // Waits until the server has taken the events, before the connection closes. It says nothing
  // about whether the program has handled them yet.
  XSync(x.display, False);
  return true;
}

bool focus_window(const std::string& display, const std::string& window_name) {
  XConnection x(display, window_name);
  if (!x.ready()) return false;
  // X accepts this only for a window that is viewable, so the window has to be mapped already.
  XSetInputFocus(x.display, x.window, RevertToParent, CurrentTime);
  XSync(x.display, False);
  return true;
}

bool resize_window(const std::string& display, const std::string& window_name, int width,
                   int height) {
  XConnection x(display, window_name);
  if (!x.ready()) return false;
  // Both sizes must be above 0, as X requires. The program learns of the change from its own
  // events, possibly after this function has returned.
  XResizeWindow(x.display, x.window, static_cast<unsigned int>(width),
                static_cast<unsigned int>(height));
  XSync(x.display, False);
  return true;
}

// Asks the program to close its window the way a window manager does, leaving it to shut down by
// itself. Success means the request was delivered to the server, not that the window has gone.
bool close_window(const std::string& display, const std::string& window_name) {
  XConnection x(display, window_name);
  if (!x.ready()) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x.window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, whatever
  // events it has selected.
  XSendEvent(x.display, x.window, False, NoEventMask, &event);
  XSync(x.display, False);
  return true;
}

namespace {

// How long a fresh sound server may take to answer.
constexpr double sound_server_start_seconds = 15.0;
constexpr std::chrono::milliseconds sound_server_poll{100};

// Nothing within the text is escaped, so it must not contain a single quote itself.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

}  // namespace

const char* name_of(SoundServerKind kind) {
  return kind == SoundServerKind::pipewire ? "PipeWire" : "PulseAudio";
}

// The constructor blocks until the server answers or a step fails. Processes started before a
// failure stay in processes_, where the destructor ends them.
SoundServer::SoundServer(const std::string& dir, SoundServerKind kind, int sink_rate_hz)
    : kind_(kind), sink_rate_hz_(sink_rate_hz), dir_(dir) {
  ready_ = kind == SoundServerKind::pipewire ? start_pipewire(dir) : start_pulseaudio(dir);
}

// Repeats a harmless client request until it succeeds.
bool SoundServer::answers() const {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(sound_server_start_seconds);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& process : processes_) {
      // A server process that has ended will not answer any more, so this gives up without waiting
      // out the time.
      if (!process->running()) return false;
    }
    if (run_shell(client_command("pactl info") + " >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(sound_server_poll);
  }
  return false;
}

bool SoundServer::start_pulseaudio(const std::string& dir) {
  const std::string runtime = dir + "/pulse-runtime";
  std::filesystem::create_directories(runtime);
  const std::string socket = runtime + "/native";
  // Its own home and runtime directory keep it from any other server and from the user's
  // configuration; anonymous access spares the cookie.
  client_environment_ = {{"PULSE_SERVER", "unix:" + socket},
                         {"XDG_RUNTIME_DIR", runtime},
                         {"HOME", dir},
                         {"PULSE_RUNTIME_PATH", runtime},
                         {"PULSE_STATE_PATH", dir + "/pulse-state"},
                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  // The program under test gets a socket of its own, so that drop_program_connections can cut it
  // off while the test's own pactl and parec stay connected.
  program_socket_ = runtime + "/program";
  program_environment_ = client_environment_;
  // Overrides the PULSE_SERVER entry copied from the client environment, as the later one wins.
  program_environment_.emplace_back("PULSE_SERVER", "unix:" + program_socket_);
  EnvironmentChanges server_environment = client_environment_;
  // The server itself must run without the variable that points clients at it.
  server_environment.emplace_back("PULSE_SERVER", std::nullopt);
  log_path_ = dir + "/pulseaudio.log";
  // It logs its streams' underruns only at the level of debugging, with the time of each line.
  processes_.push_back(std::make_unique<Process>(
      std::vector<std::string>{
          "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
          "--log-target=stderr", "--log-level=debug", "--log-time=true", "--system=false",
          "--disallow-module-loading=false", "-L",
          "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
          "module-native-protocol-unix socket=" + program_socket_ + " auth-anonymous=1", "-L",
          "module-null-sink sink_name=capture rate=" + std::to_string(sink_rate_hz_) +
              " format=s16le channels=1"},
      server_environment, dir + "/pulseaudio.out", log_path_));
  // Points at an object owned through a unique_ptr, so it stays valid when processes_ grows.
  stream_server_ = processes_.back().get();
  stream_log_path_ = log_path_;
  return processes_.back()->started() && answers();
}

// Starts four programs in the order of their dependence: the bus, PipeWire, its session manager
// and last the PulseAudio front end that clients talk to. For those that offer a socket here it
// waits until the file is there.
bool SoundServer::start_pipewire(const std::string& dir) {
  const std::string runtime = dir + "/pipewire-runtime";
  std::filesystem::create_directories(runtime);
  const std::string bus = "unix:path=" + runtime + "/bus";
  client_environment_ = {{"PULSE_SERVER", "unix:" + runtime + "/pulse/native"},
                         {"XDG_RUNTIME_DIR", runtime},
                         {"PIPEWIRE_RUNTIME_DIR", runtime},
                         {"HOME", dir},
                         {"DBUS_SESSION_BUS_ADDRESS", bus}};
  program_environment_ = client_environment_;
  log_path_ = dir + "/pipewire.log";
  EnvironmentChanges server_environment = client_environment_;
  server_environment.emplace_back("PULSE_SERVER", std::nullopt);
  // Each logs to a file of its own, named after it.
  const auto start = [&](std::vector<std::string> argv) {
    // Taken by reference, server_environment has the contents of the moment of each call, so what
    // is added to it later reaches only the programs started after that.
    const std::string name = argv.front();
    processes_.push_back(std::make_unique<Process>(
        argv, server_environment, dir + "/" + name + ".out", dir + "/" + name + ".log"));
    return processes_.back()->started();
  };
  const auto socket_there = [&](const std::string& path) {
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(sound_server_start_seconds);
    while (!std::filesystem::exists(path)) {
      // Also gives up when the process just started has ended, since its socket would then never
      // appear.
      if (std::chrono::steady_clock::now() >= give_up || !processes_.back()->running())
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  if (!start({"dbus-daemon", "--session", "--nofork", "--address=" + bus}) ||
      !socket_there(runtime + "/bus"))
    return false;
  if (!start({"pipewire"}) || !socket_there(runtime + "/pipewire-0")) return false;
  if (!start({"wireplumber"})) return false;
  // Its streams' underruns are logged at the level of information.
  server_environment.emplace_back("PIPEWIRE_DEBUG", "mod.protocol-pulse:3");
  if (!start({"pipewire-pulse"})) return false;
  stream_server_ = processes_.back().get();
  stream_log_path_ = dir + "/pipewire-pulse.log";
  if (!answers()) return false;
  return add_sink();
}

bool SoundServer::add_sink() const {
  // Made the default once PipeWire's session manager has seen it (PulseAudio makes its only sink
  // the default by itself). On a busy machine pactl may give up waiting for the server's answer
  // ("Failure: Timeout") although the server goes on: the sink is asked for again only while the
  // server lists none.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(sound_server_start_seconds);
  // Matches the whole column of the name, so a sink whose name merely contains the word does not
  // count.
  const std::string sink_listed = client_command("pactl list short sinks") +
                                  " 2>/dev/null | grep -q '[[:space:]]capture[[:space:]]'";
  while (run_shell(client_command("pactl load-module module-null-sink sink_name=capture rate=" +
                                  std::to_string(sink_rate_hz_) + " format=s16le channels=1") +
                   " >/dev/null") != 0 &&
         run_shell(sink_listed) != 0) {
    // The same deadline covers this loop and the next, so both together stay within it.
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(sound_server_poll);
  }
  const std::string default_sink = dir_ + "/default-sink";
  while (std::chrono::steady_clock::now() < give_up) {
    // Asked for again on each round, because the request can come before the session manager knows
    // the sink; only the server's own answer below ends the loop.
    if (kind_ == SoundServerKind::pipewire)
      run_shell(client_command("pactl set-default-sink capture") + " >/dev/null 2>&1");
    if (run_shell(client_command("pactl get-default-sink") + " > " + quoted(default_sink) +
                  " 2>/dev/null") == 0 &&
        read_file(default_sink) == "capture\n")
      return true;
    std::this_thread::sleep_for(sound_server_poll);
  }
  return false;
}

// Unloads by the module's name rather than by an index, so no index has to be kept from add_sink.
bool SoundServer::remove_sink() const {
  return run_shell(client_command("pactl unload-module module-null-sink") + " 2>/dev/null") == 0;
}

// Ends the processes in reverse order of their start, so each goes before those it depends on. One
// that has not ended 5 seconds after SIGTERM is killed by the destructor of its Process.
SoundServer::~SoundServer() {
  for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
    if ((*process)->running()) {
      (*process)->send_signal(SIGTERM);
      (*process)->wait_for(5.0);
    }
  }
}

// Prefixes a command with env so that it talks to this server, as in env -u
// DBUS_SESSION_BUS_ADDRESS HOME='dir' pactl info. In a pipeline this covers the first command
// alone; several need a sh -c around them.
std::string SoundServer::client_command(const std::string& command) const {
  // env takes its removals before its settings.
  std::string removals;
  std::string settings;
  for (const auto& [name, value] : client_environment_) {
    if (value) {
      settings += " " + name + "=" + quoted(*value);
    } else {
      removals += " -u " + name;
    }
  }
  return "env" + removals + settings + " " + command;
}

// Unloads the module that serves the program's socket, which ends its connections, and loads it
// again on the same path so the program can reconnect. Without a socket of the program's own there
// is nothing to cut separately.
bool SoundServer::drop_program_connections() const {
  if (program_socket_.empty()) return false;
  const std::string module = "module-native-protocol-unix";
  const std::string arguments = "socket=" + program_socket_ + " auth-anonymous=1";
  // The module's arguments appear in the list, so its socket path picks out its line; the test's
  // own module has another path. The first column is the index to unload.
  return run_shell(client_command("sh -c 'pactl unload-module $(pactl list short modules | grep " +
                                  program_socket_ + " | cut -f1)'")) == 0 &&
         run_shell(client_command("pactl load-module " + module + " " + quoted(arguments)) +
                   " >/dev/null") == 0;
}

void SoundServer::send_signal(int signal_number) const {
  for (const auto& process : processes_)
    process->send_signal(signal_number);
}

// Gives the configured latency of the capture sink, not the momentary one.
std::optional<double> SoundServer::sink_latency_s() const {
  const std::string path = dir_ + "/sinks";
  if (run_shell(client_command("pactl list sinks") + " > " + quoted(path)) != 0)
    return std::nullopt;
  std::istringstream listing(read_file(path));
  std::string line;
  bool in_capture = false;
  while (std::getline(listing, line)) {
    // Each sink's listing has its name before its latency, so the latest name seen tells whose
    // latency a line gives.
    if (line.find("Name: ") != std::string::npos)
      in_capture = line.find("Name: capture") != std::string::npos;
    const std::size_t at = line.find_first_not_of(" \t");
    if (!in_capture || at == std::string::npos || line.compare(at, 9, "Latency: ") != 0) continue;
    // "Latency: 12768 usec, configured 20000 usec": the latency now, then the one it keeps to.
    const std::size_t configured = line.find("configured ", at);
    if (configured == std::string::npos) return std::nullopt;
    // 11 is the length of "configured " with its space; the conversion stops at the unit, so 20000
    // usec gives 0.02.
    return static_cast<double>(std::atoll(line.c_str() + configured + 11)) / 1e6;
  }
  return std::nullopt;
}

// Gives the moments of underruns in seconds since the process started, negative for those before
// it.
std::vector<double> SoundServer::underruns_s(const Process& process) const {
  std::vector<double> at_s;
  if (stream_server_ == nullptr) return at_s;
  // PulseAudio starts a line with "(  12.345|   0.000) ", seconds since its first line;
  // PipeWire with "[I][12345.678901] ", seconds on the monotonic clock.
  const bool pulseaudio = kind_ == SoundServerKind::pulseaudio;
  const std::string time_opens = pulseaudio ? "(" : "][";
  const std::string underrun = pulseaudio ? " underrun of '" : "UNDERFLOW channel:";
  // The server's start on the process's scale, with the first log line taken as that start. If the
  // server started 3 s earlier, this is -3; an underrun logged 5.5 s after the first line then
  // lies at 2.5 s.
  const double started_s = process.seconds_since_start() - stream_server_->seconds_since_start();
  std::istringstream log(read_file(stream_log_path_));
  std::string line;
  std::optional<double> first_s;
  while (std::getline(log, line)) {
    const std::size_t at = line.find(time_opens);
    // The mark has to stand at the start of the line, index 0 or 2 in the two forms; further in,
    // it belongs to the message.
    if (at == std::string::npos || at > 3) continue;
    char* end = nullptr;
    const double logged_s = std::strtod(line.c_str() + at + time_opens.size(), &end);
    // No number was read, so the line has no time and must not become the first one.
    if (end == line.c_str() + at + time_opens.size()) continue;
    if (!first_s) first_s = logged_s;
    if (line.find(underrun) != std::string::npos) at_s.push_back(started_s + logged_s - *first_s);
  }
  return at_s;
}

// One line is listed per stream, so 0 means that nothing plays, while -1 means the server could
// not be asked.
int SoundServer::playing_streams() const {
  const std::string path = dir_ + "/playing-streams";
  if (run_shell(client_command("pactl list short sink-inputs") + " > " + quoted(path)) != 0)
    return -1;
  const std::string listing = read_file(path);
  return static_cast<int>(std::count(listing.begin(), listing.end(), '\n'));
}

// Looks for each program on the PATH, including the two clients used with either kind of server,
// and stops at the first one missing. Nothing is started.
bool SoundServer::installed(SoundServerKind kind) {
  const std::string servers = kind == SoundServerKind::pipewire
                                  ? "pipewire wireplumber pipewire-pulse dbus-daemon"
                                  : "pulseaudio";
  return run_shell("for c in " + servers +
                   " parec pactl; do command -v $c >/dev/null || exit 1; "
                   "done") == 0;
}

namespace {

constexpr std::chrono::milliseconds capture_watch_interval{2};

}  // namespace

// Records the sink's monitor into a file while a thread notes when the file grows, which is what
// later dates a sample. The recorder's arguments use rate_hz_, so that member has to be
// initialised first.
SinkCapture::SinkCapture(const SoundServer& server, const std::string& path,
                         const std::string& log_path)
    : rate_hz_(server.sink_rate_hz()),
      recorder_({"parec", "--device=capture.monitor", "--rate=" + std::to_string(rate_hz_),
                 "--format=s16le", "--channels=1", "--raw", "--latency-msec=20"},
                server.client_environment(), path, log_path) {
  if (recorder_.started()) watcher_ = std::thread([this, path] { watch(path); });
}

// The thread uses this object and must be joined before its members go; destroying a thread that
// is still joinable would terminate the program. A recorder still running is ended by its own
// destructor.
SinkCapture::~SinkCapture() {
  stopping_ = true;
  if (watcher_.joinable()) watcher_.join();
}

// Notes the time and the total number of whole samples at each look that finds more than before,
// so growth_ rises strictly in samples.
void SinkCapture::watch(const std::string& path) {
  std::int64_t samples = 0;
  while (!stopping_) {
    std::error_code error;
    // The error code form keeps a failed look from throwing out of the thread; it is simply tried
    // again.
    const auto bytes = std::filesystem::file_size(path, error);
    const std::int64_t now_ns = monotonic_ns();
    if (!error && static_cast<std::int64_t>(bytes / 2) > samples) {
      samples = static_cast<std::int64_t>(bytes / 2);
      if (growth_.empty()) first_growth_ns_ = now_ns;
      growth_.push_back({now_ns, samples});
    }
    std::this_thread::sleep_for(capture_watch_interval);
  }
}

// Waits for the first recorded bytes and gives their moment on the process's scale: with the
// process 4 s old and the first growth 1.5 s ago, the result is 2.5. It is negative if recording
// began before the process did.
std::optional<double> SinkCapture::recording_since(const Process& process,
                                                   double timeout_seconds) const {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  // 0 stands for no growth yet.
  while (first_growth_ns_ == 0) {
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(capture_watch_interval);
  }
  return process.seconds_since_start() -
         static_cast<double>(monotonic_ns() - first_growth_ns_) / nanoseconds_per_second;
}

// The recorder is ended first, so that the watcher goes on noting growth while the last samples
// are written. After this played_at can answer.
void SinkCapture::stop() {
  recorder_.send_signal(SIGINT);
  recorder_.wait_for(5.0);
  stopping_ = true;
  if (watcher_.joinable()) watcher_.join();
}

std::optional<double> SinkCapture::played_at(std::int64_t sample, const Process& process) const {
  // The watcher adds to growth_ without a lock, so the list may be read only once the thread has
  // been joined.
  if (watcher_.joinable()) return std::nullopt;
  // Samples are numbered from 0, so sample n has arrived once more than n are there.
  const auto arrived = std::find_if(growth_.begin(), growth_.end(),
                                    [&](const Growth& growth) { return growth.samples > sample; });
  if (arrived == growth_.end()) return std::nullopt;
  // It played before each later look by the samples that came after it, at the sample rate,
  // while the sound flowed steadily (half a second here); and at most a fragment before it came.
  constexpr std::int64_t steady_ns = 500'000'000;
  constexpr std::int64_t fragment_ns = 25'000'000;
  std::int64_t played_ns = arrived->at_ns;
  // Each look gives an estimate, and the earliest is kept. At 48000 Hz, sample 4800 seen at 1.000
  // s among 5280 gives 0.990 s; a look at 1.020 s with 6720 gives 1.020 - 0.040 = 0.980 s.
  for (auto growth = arrived; growth != growth_.end() && growth->at_ns < arrived->at_ns + steady_ns;
       ++growth) {
    played_ns =
        std::min(played_ns, growth->at_ns - (growth->samples - sample) * 1'000'000'000 / rate_hz_);
  }
  // Limits how far back the estimate may go: in that example not before 0.975 s, so 0.980 s
  // stands.
  played_ns = std::max(played_ns, arrived->at_ns - fragment_ns);
  return process.seconds_since_start() -
         static_cast<double>(monotonic_ns() - played_ns) / nanoseconds_per_second;
}

// A binary search, which relies on later samples never playing earlier. It returns samples if all
// of them played before at_s. It is meant for use after stop(): until then no time is known and
// the result would be 0.
std::int64_t SinkCapture::first_played_at_or_after(double at_s, std::int64_t samples,
                                                   const Process& process) const {
  std::int64_t low = 0;
  std::int64_t high = samples;
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    const std::optional<double> played_s = played_at(middle, process);
    // A sample whose time is unknown has not arrived, so it is treated as later than at_s.
    if (played_s && *played_s < at_s) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

namespace {

constexpr std::chrono::milliseconds pixel_watch_interval{2};

// The watched window goes when its program ends, between two looks at it: the error that brings
// is no reason to end the test, as Xlib's own handler would.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}
// A pixel counts as dark below this sum of its red, green and blue: black, not red.
constexpr int dark_below = 100;

}  // namespace

// Watches given screen pixels, numbered as on a 320 x 200 screen, from a thread of its own. There
// may be at most 32 points, since each has one bit in the mask of dark ones.
PixelWatch::PixelWatch(const std::string& display, const std::string& window_name,
                       std::vector<std::pair<int, int>> points, const Process& process)
    : points_(std::move(points)), process_(process) {
  watcher_ = std::thread([this, display, window_name] { watch(display, window_name); });
}

PixelWatch::~PixelWatch() {
  stop();
}

// May be called more than once, as the destructor does after an explicit stop; the thread is
// joined only the first time. Joining first is what allows changes_ to be read without a lock.
std::vector<PixelWatch::Change> PixelWatch::stop() {
  stopping_ = true;
  if (watcher_.joinable()) watcher_.join();
  return changes_;
}

void PixelWatch::watch(std::string display, std::string window_name) {
  // Xlib keeps one error handler for the whole process, so this affects the other connections too.
  XSetErrorHandler(ignore_x_error);
  std::optional<XConnection> x;
  std::int64_t previous_read_ns = 0;  // the middle of the latest read, 0 before the first
  while (!stopping_) {
    // Connects afresh until the window is found. From then on the same window is kept, and once it
    // has gone it is not looked for again.
    if (!x || !x->ready()) x.emplace(display, window_name);
    XWindowAttributes attributes{};
    if (!x->ready() || XGetWindowAttributes(x->display, x->window, &attributes) == 0) {
      std::this_thread::sleep_for(pixel_watch_interval);
      continue;
    }
    // Worked out anew at each look, so the points follow the window when it is resized.
    const ViewArea area = view_area(attributes.width, attributes.height);
    std::uint32_t dark = 0;
    // The middle of each screen pixel in the window, read in one small image around them all.
    std::vector<std::pair<int, int>> at;
    // Starts as an inverted box that each point widens. With no points it stays inverted, which
    // ends the watch below.
    int left = attributes.width, top = attributes.height, right = 0, bottom = 0;
    for (const auto& [sx, sy] : points_) {
      // The centre of the screen pixel, scaled to the area: in a 960 x 720 window, column 10 falls
      // on 10.5 * 3 = 31.5, so on 31.
      const int wx = area.left + static_cast<int>((sx + 0.5) * area.width / 320.0);
      const int wy = area.top + static_cast<int>((sy + 0.5) * area.height / 200.0);
      at.emplace_back(wx, wy);
      left = std::min(left, wx);
      top = std::min(top, wy);
      right = std::max(right, wx);
      bottom = std::max(bottom, wy);
    }
    if (right < left || bottom < top) break;
    const std::int64_t asked_ns = monotonic_ns();
    XImage* image =
        XGetImage(x->display, x->window, left, top, static_cast<unsigned int>(right - left + 1),
                  static_cast<unsigned int>(bottom - top + 1), AllPlanes, ZPixmap);
    // Read right next to answered_ns, so that the two can stand for one moment when a time is
    // converted between the clocks.
    const double now_s = process_.seconds_since_start();
    const std::int64_t answered_ns = monotonic_ns();
    // The server read the pixels between the ask and the answer: in the middle, near enough
    // (a read takes about 0.06 ms).
    const std::int64_t read_ns = asked_ns + (answered_ns - asked_ns) / 2;
    if (image != nullptr) {
      for (std::size_t i = 0; i < at.size(); ++i) {
        // Coordinates in the image count from the corner of the box, not of the window.
        const unsigned long pixel = XGetPixel(image, at[i].first - left, at[i].second - top);
        // Takes the channels as 8 bits each in the order red, green, blue, as a 24-bit display
        // usually has them.
        const int sum = static_cast<int>((pixel >> 16) & 0xff) +
                        static_cast<int>((pixel >> 8) & 0xff) + static_cast<int>(pixel & 0xff);
        if (sum < dark_below) dark |= 1U << i;
      }
      XDestroyImage(image);
      // A change came between the last read that did not see it and the first that did: it is
      // stamped halfway between them. (Stamped at the read that saw it, the pupils were seen
      // 1.0 ms late, median, against when the program had presented them.)
      const std::int64_t changed_ns =
          previous_read_ns == 0 ? read_ns : previous_read_ns + (read_ns - previous_read_ns) / 2;
      // Moves on with every successful read, changed or not, to keep the interval for the next
      // change short. Reads at 10.0 ms and 12.4 ms date a change between them at 11.2 ms.
      previous_read_ns = read_ns;
      const double changed_s = now_s - static_cast<double>(answered_ns - changed_ns) / 1e9;
      // The first read is recorded as the starting state; after that, only a mask that differs
      // from the latest one is.
      if (changes_.empty() || changes_.back().dark != dark) changes_.push_back({changed_s, dark});
      // Tells how far the watch reached, so that a lack of changes after this moment is not taken
      // for a steady picture.
      watched_until_s_ = now_s;
    }
    std::this_thread::sleep_for(pixel_watch_interval);
  }
}

// Finds an exact run of samples and gives its index from the start of haystack, not from
// haystack_from, or -1. A negative start counts as 0, but one beyond the end of haystack is not
// allowed.
std::ptrdiff_t find_samples(const std::vector<std::int16_t>& haystack,
                            const std::vector<std::int16_t>& needle, std::ptrdiff_t haystack_from) {
  // An empty needle matches at once, and the start is returned just as it was given.
  if (needle.empty()) return haystack_from;
  const auto found = std::search(haystack.begin() + std::max<std::ptrdiff_t>(0, haystack_from),
                                 haystack.end(), needle.begin(), needle.end());
  return found == haystack.end() ? -1 : found - haystack.begin();
}

}  // namespace lilypads::desktop_test
