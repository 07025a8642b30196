// lilypads-record as its users run it: arguments, output files, the paths they go to, and their
// failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/files/output_file.h"
#include "app/record/recorder.h"
#include "tests/support/recorder_run.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::RecorderRun;
using testing::run_recorder_binary;

// The files in dir but a stderr.txt a test sent there itself.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto name = entry.path().filename();
    if (name != "stderr.txt") names.push_back(name);
  }
  return names;
}

// A usage error as the recorder reports one: status 2 and one line that says what is wrong
// (holding says) and points to --help.
void expect_usage_error(const RecorderRun& run, const std::string& args, const std::string& says) {
  EXPECT_EQ(run.status, 2) << args;
  EXPECT_TRUE(run.err.starts_with("lilypads-record: ")) << args << ": " << run.err;
  EXPECT_NE(run.err.find(says), std::string::npos) << args << ": " << run.err;
  EXPECT_TRUE(run.err.ends_with(" (see lilypads-record --help)\n")) << args << ": " << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << args << ": " << run.err;
}

TEST(RecorderArguments, UsageErrorsExitTwoWithOneLineThatPointsToHelpAndWriteNothing) {
  struct Case {
    const char* args;
    const char* says;  // part of the line
  };
  const Case cases[] = {
      {"", "nothing to record"},
      {"--png", "--png"},  // missing value
      {"--bogus", "--bogus"},
      {"extra.png", "extra.png"},  // not an option
      {"--png a.png --at -1", "--at"},
      {"--png a.png --at soon", "--at"},
      {"--png a.png --at nan", "--at"},
      {"--png a.png --at inf", "--at"},
      {"--png a.png --png b.png", "--png"},
      {"--icon i.png --icon-size 064x", "--icon-size"},
      {"--icon i.png --icon-size 0x40", "--icon-size"},  // not hexadecimal either
      // An option that only changes another output is refused without it, not ignored.
      {"--at 3 --wav a.wav", "--at requires --png"},
      {"--png-size 640x480 --wav a.wav", "--png-size requires --png"},
      {"--icon-size 64 --wav a.wav", "--icon-size requires --icon"},
      {"--icon-maskable --wav a.wav", "--icon-maskable requires --icon"},
      {"--size 960x720 --wav a.wav", "--size requires --video"},
      {"--fps 30 --wav a.wav", "--fps requires --video"},
      {"--size 960x720 --png a.png --icon i.png", "--size requires --video"},
      // Standard output takes one output.
      {"--wav - --tones -", "standard output"},
      {"--png - --score - --video v.mp4", "standard output"},
      // An empty name names no file.
      {"--png ''", "--png: needs a file name"},
      {"--wav '' --tones t.csv", "--wav: needs a file name"},
      {"--tones t.csv --video ''", "--video: needs a file name"},
  };
  for (const Case& c : cases) {
    const testing::TempDir temp;
    const std::string dir = temp.path();
    const RecorderRun run = run_recorder_binary(c.args, dir);
    expect_usage_error(run, c.args, c.says);
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_TRUE(files_in(dir).empty()) << c.args;
  }
}

TEST(RecorderOutputs, AnUnwritableFileIsNamedExitsOneAndLeavesNoPartialFile) {
  const testing::TempDir temp;
  const fs::path dir = temp.path();
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* args;
    const char* target;
    const char* other_args;  // a good output in the same run
    const char* other_file;
  };
  const Case cases[] = {{"--png missing/scene.png", "missing/scene.png", "--tones ok", "ok"},
                        {"--wav missing/a.wav", "missing/a.wav", "--tones ok", "ok"},
                        {"--tones missing/t.csv", "missing/t.csv", "--png ok", "ok"},
                        {"--png locked/scene.png", "locked/scene.png", "--tones ok", "ok"}};
  for (const Case& c : cases) {
    if (::geteuid() == 0 && std::string(c.target).starts_with("locked")) continue;  // root may
    const RecorderRun run = run_recorder_binary(std::string(c.args) + " " + c.other_args, dir);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_NE(run.err.find(std::string("cannot write ") + c.target), std::string::npos)
        << c.args << ": " << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "locked")) << c.args;
    EXPECT_TRUE(fs::exists(dir / c.other_file)) << "the other outputs are still written";
    fs::remove(dir / c.other_file);
  }
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

#if !LILYPADS_HAS_VIDEO
// A recorder built without the encoder says so for --video, and still writes the other outputs.
TEST(RecorderOutputs, VideoIsRefusedWhereTheEncoderIsNotBuilt) {
  const testing::TempDir temp;
  const fs::path dir = temp.path();
  const RecorderRun run = run_recorder_binary("--video v.mp4 --tones t.csv", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("video is not available"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "v.mp4"));
  EXPECT_TRUE(fs::exists(dir / "t.csv"));
}
#endif

TEST(RecorderOutputs, ThePictureAtAMomentAndTheToneList) {
  const testing::TempDir temp;
  const fs::path dir = temp.path();
  const virtual_host::Run recording = record_show();
  struct Case {
    const char* at;
    std::int64_t clock;
  };
  const Case cases[] = {{"", performance_start_clock(recording)},
                        {"--at 30", clock_at_seconds(30.0)},
                        {"--at 96.5", clock_at_seconds(96.5)},
                        {"--at 1000", clock_at_seconds(1000.0)}};
  for (const Case& c : cases) {
    const RecorderRun png = run_recorder_binary(std::string("--png p.png ") + c.at, dir);
    ASSERT_EQ(png.status, 0) << c.at << png.err;
    EXPECT_TRUE(png.out.empty() && png.err.empty()) << "a normal run prints nothing";
    const auto image = testing::read_indexed_png((dir / "p.png").string());
    ASSERT_TRUE(image.has_value());
    const Framebuffer& expected = virtual_host::screen_at(recording, c.clock);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->indices.begin())) << c.at;
  }
  const RecorderRun tones = run_recorder_binary("--tones t.csv", dir);
  ASSERT_EQ(tones.status, 0);
  std::istringstream csv(read_file(dir / "t.csv"));
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(csv, line))
    rows.push_back(line);
  ASSERT_EQ(rows.size(), 974u);
  // The header; the opening rest, queued at once and sounding from the next period; the first
  // chirp behind it; the next rest, queued in the first rest's last period.
  EXPECT_EQ(rows[0], "queued_period,start_period,frequency,periods");
  EXPECT_EQ(rows[1], "0,1,0,99");
  EXPECT_EQ(rows[2], "0,100,764,6");
  EXPECT_EQ(rows[3], "99,106,0,99");
  EXPECT_EQ(rows.back().substr(rows.back().rfind(',', rows.back().size() - 5)), ",67,594");
}

}  // namespace
}  // namespace lilypads

namespace lilypads {
namespace {

std::uint32_t little_endian_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

TEST(RecorderOutputs, TheWavHoldsTheWholeRunAtFortyEightKilohertz) {
  const testing::TempDir temp;
  const fs::path dir = temp.path();
  const RecorderRun run = run_recorder_binary("--wav show.wav", dir);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string wav = read_file(dir / "show.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(little_endian_u32(wav, 24), 48'000u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  const std::uint32_t data_bytes = little_endian_u32(wav, 40);
  EXPECT_EQ(wav.size(), 44u + data_bytes);

  // Program start to the end of the pause: the last tone's start plus the pause's length.
  const virtual_host::Run recording = record_show();
  const double seconds = data_bytes / 2 / 48'000.0;
  EXPECT_NEAR(seconds, static_cast<double>(recording.end_clock) / timer_clock_hz, 1.0 / 48'000);
  EXPECT_GT(seconds, 99.0);
  EXPECT_LT(seconds, 101.0);

  // Silent through the opening rest; sounding once the first chirp starts.
  auto sample = [&](std::size_t n) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * n]) |
                                     static_cast<unsigned char>(wav[45 + 2 * n]) << 8);
  };
  const auto chirp_start =
      static_cast<std::size_t>(sample_at_or_after_clock(recording.tones[1].start_clock, 48'000));
  int loudest_in_rest = 0, loudest_in_chirp = 0;
  for (std::size_t n = 0; n + 48 < chirp_start; ++n)
    loudest_in_rest = std::max<int>(loudest_in_rest, std::abs(sample(n)));
  for (std::size_t n = chirp_start; n < chirp_start + 480; ++n)
    loudest_in_chirp = std::max<int>(loudest_in_chirp, std::abs(sample(n)));
  EXPECT_EQ(loudest_in_rest, 0);
  EXPECT_GT(loudest_in_chirp, 2000);
}

}  // namespace
}  // namespace lilypads

// Where the outputs go: what the path names decides, and nothing but a regular file is replaced.
namespace lilypads {
namespace {

// A small output (the tone list), a large one (the WAV, 9.5 MB: many blocks), a PNG (written in
// libpng's pieces) and a video, short and small, written by FFmpeg by name.
struct OutputKind {
  const char* option;
  const char* file;
  const char* extra;  // further arguments
};
constexpr OutputKind output_kinds[] = {{"--tones", "t.csv", ""},
                                       {"--wav", "a.wav", ""},
                                       {"--png", "p.png", ""},
#if LILYPADS_HAS_VIDEO
                                       {"--video", "v.mp4", "--size 320x240 --fps 1"}
#endif
};

std::string arguments(const OutputKind& kind, const std::string& path) {
  return std::string(kind.option) + " '" + path + "' " + kind.extra;
}

// What a plain run writes to a new regular file, the bytes every other kind of path must get.
const std::string& plain_bytes(const OutputKind& kind) {
  static std::map<std::string, std::string> made;
  std::string& bytes = made[kind.option];
  if (bytes.empty()) {
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    const RecorderRun run = run_recorder_binary(arguments(kind, kind.file), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    bytes = read_file(dir / kind.file);
  }
  return bytes;
}

ino_t inode_of(const fs::path& path) {
  struct stat found = {};
  return ::stat(path.c_str(), &found) == 0 ? found.st_ino : 0;
}

// Files whose names say they are a temporary file left behind.
// How many temporary files `dir` holds: of any output, or only of the one named `target`.
int partial_files_in(const fs::path& dir, const std::string& target = {}) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::size_t infix = name.find(".partial-");
    count += infix != std::string::npos && (target.empty() || name.substr(0, infix) == target);
  }
  return count;
}

TEST(RecorderOutputPaths, ASymbolicLinkStaysAndItsTargetIsWritten) {
  for (const OutputKind& kind : output_kinds) {
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    // The target in another directory, reached through a chain of two links; and a link to a
    // file not yet written over.
    fs::create_directory(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "old") << "old contents";
    fs::create_symlink("elsewhere/old", dir / "inner");
    fs::create_symlink("inner", dir / kind.file);
    const ino_t old_inode = inode_of(dir / "elsewhere" / "old");
    const RecorderRun run = run_recorder_binary(arguments(kind, kind.file), dir);
    EXPECT_EQ(run.status, 0) << kind.option << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / kind.file) && fs::is_symlink(dir / "inner")) << kind.option;
    EXPECT_EQ(fs::read_symlink(dir / kind.file), "inner");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "elsewhere" / "old")));
    EXPECT_TRUE(read_file(dir / "elsewhere" / "old") == plain_bytes(kind)) << kind.option;
    // Replaced whole by a rename, as a regular file named directly is, not rewritten in place.
    EXPECT_NE(inode_of(dir / "elsewhere" / "old"), old_inode) << kind.option;
    EXPECT_EQ(partial_files_in(dir) + partial_files_in(dir / "elsewhere"), 0) << kind.option;
  }
}

TEST(RecorderOutputPaths, AFifoIsWrittenThroughToItsReaderAndStaysAFifo) {
  for (const OutputKind& kind : output_kinds) {
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(fifo); });
    const RecorderRun run = run_recorder_binary(arguments(kind, "pipe"), dir);
    // Had the recorder never opened the FIFO, its reader would still wait: let it go.
    const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    reader.join();
    EXPECT_EQ(run.status, 0) << kind.option << ": " << run.err;
    EXPECT_TRUE(received == plain_bytes(kind))
        << kind.option << ": " << received.size() << " bytes read";
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << kind.option;
    EXPECT_EQ(partial_files_in(dir), 0);
  }
}

TEST(RecorderOutputPaths, DashWritesToStandardOutput) {
  for (const OutputKind& kind : output_kinds) {
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    // Through a real pipe, as in `lilypads-record --tones - | ...`.
    const std::string command = "cd '" + dir.string() + "' && '" LILYPADS_RECORD_BINARY "' " +
                                arguments(kind, "-") + " 2>stderr.txt";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string received;
    std::array<char, 65536> block{};
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), pipe)) > 0;)
      received.append(block.data(), got);
    const int raw = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << kind.option << ": " << raw;
    EXPECT_EQ(read_file(dir / "stderr.txt"), "") << kind.option;
    EXPECT_TRUE(received == plain_bytes(kind))
        << kind.option << ": " << received.size() << " bytes read";
    EXPECT_FALSE(fs::exists(dir / "-")) << kind.option;
    EXPECT_EQ(files_in(dir).size(), 0u) << kind.option;
  }
}

TEST(RecorderOutputPaths, AFullDeviceFailsByNameAndStaysADevice) {
  ASSERT_TRUE(fs::is_character_file("/dev/full"));
  for (const OutputKind& kind : output_kinds) {
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    // The other output of the same run is still written.
    const RecorderRun run =
        run_recorder_binary(arguments(kind, "/dev/full") + " --score ok.svg", dir);
    EXPECT_EQ(run.status, 1) << kind.option;
    EXPECT_NE(run.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
        << kind.option << ": " << run.err;
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/full"))) << kind.option;
    EXPECT_TRUE(fs::exists(dir / "ok.svg")) << kind.option;
  }
  // A device that takes everything: written through, exit 0, still a device.
  const testing::TempDir temp;
  const fs::path dir = temp.path();
  EXPECT_EQ(run_recorder_binary("--wav /dev/null --tones /dev/null", dir).status, 0);
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
}

TEST(RecorderOutputPaths, ADirectoryOrALinkToNothingIsRefusedAndLeftAlone) {
  struct Case {
    const char* path;
    const char* why;
  };
  // A dangling link is not written through (as cp does): its target may be a mistake, and a
  // file made there would appear where nobody asked for one.
  const Case cases[] = {{"dir", "Is a directory"},
                        {"to-dir", "Is a directory"},
                        {"dangling", "a symbolic link to nothing"},
                        {"dangling-in-missing-dir", "a symbolic link to nothing"}};
  for (const Case& c : cases) {
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    fs::create_directory(dir / "dir");
    fs::create_directory_symlink("dir", dir / "to-dir");
    fs::create_symlink("nowhere.csv", dir / "dangling");
    fs::create_symlink("missing/nowhere.csv", dir / "dangling-in-missing-dir");
    const RecorderRun run = run_recorder_binary(std::string("--tones ") + c.path, dir);
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_NE(run.err.find(std::string("cannot write ") + c.path + ": " + c.why), std::string::npos)
        << c.path << ": " << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "dir")) << c.path;
    EXPECT_TRUE(fs::is_symlink(dir / "to-dir") && fs::is_symlink(dir / "dangling")) << c.path;
    EXPECT_FALSE(fs::exists(dir / "nowhere.csv") || fs::exists(dir / "missing")) << c.path;
    EXPECT_EQ(partial_files_in(dir), 0) << c.path;
  }
}

// Two outputs that would land in one file leave only the later: however the second names the
// first's file, the run is refused as a usage error before anything is written.
TEST(RecorderOutputPaths, TwoOutputsInOneFileAreAUsageErrorAndChangeNothing) {
  struct Case {
    const char* args;  // @ stands for the directory's full path
    const char* redirect;
  };
  const Case cases[] = {
      {"--png x.png --wav x.png", ""},
      {"--png x.png --wav ./x.png", ""},
      {"--tones x.csv --score sub/../x.csv", ""},
      {"--tones x.csv --score @/x.csv", ""},
      {"--tones sub/x.csv --score to-sub/x.csv", ""},
      {"--png old --wav to-old", ""},
      {"--png old --icon hard-link", ""},
      {"--tones to-old --score ../@@/hard-link", ""},
      {"--wav x.wav --png p.png --tones X.wav --score ./x.wav", ""},
      // Standard output sent to a file (>> opens it without emptying it).
      {"--tones - --score old", ">>old"},
  };
  for (const Case& c : cases) {
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink("sub", dir / "to-sub");
    std::ofstream(dir / "old") << "old contents";
    fs::create_symlink("old", dir / "to-old");
    fs::create_hard_link(dir / "old", dir / "hard-link");
    std::string args = c.args;
    for (std::size_t at; (at = args.find("@@")) != std::string::npos;)
      args.replace(at, 2, dir.filename().string());
    for (std::size_t at; (at = args.find('@')) != std::string::npos;)
      args.replace(at, 1, dir.string());
    const std::string err = dir.string() + ".err";
    const std::string command = "cd '" + dir.string() + "' && '" LILYPADS_RECORD_BINARY "' " +
                                args + " " + (c.redirect[0] ? c.redirect : ">/dev/null") + " 2>'" +
                                err + "'";
    const int raw = std::system(command.c_str());
    expect_usage_error({WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, read_file(err)}, args,
                       " name one file: give each output a file of its own");
    fs::remove(err);
    EXPECT_EQ(read_file(dir / "old"), "old contents") << args;
    std::vector<fs::path> left = files_in(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"hard-link", "old", "sub", "to-old", "to-sub"})) << args;
    EXPECT_TRUE(fs::is_empty(dir / "sub")) << args;
  }
  // Outputs to devices share them, and a file that is only named alike is another file.
  const testing::TempDir temp;
  EXPECT_EQ(
      run_recorder_binary("--png /dev/null --wav /dev/null --tones x --score x.svg", temp.path())
          .status,
      0);
}

// Runs the recorder in directory as the given user and group (none else), as a user who is not
// root would; nothing on standard input, standard output and error to files kept apart.
RecorderRun run_recorder_as(uid_t user, gid_t group, const std::vector<std::string>& args,
                            const fs::path& directory) {
  const testing::TempDir streams;
  const std::string out = streams.file("stdout.txt");
  const std::string err = streams.file("stderr.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0 || ::chdir(directory.c_str()) != 0 ||
        ::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
        ::setresuid(user, user, user) != 0)
      ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>(LILYPADS_RECORD_BINARY)};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  if (child < 0 || ::waitpid(child, &raw, 0) != child) return {};
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

// The user and group the tests run the recorder as where they need one that is not root.
constexpr uid_t test_user = 65534;
constexpr gid_t test_group = 65534;

struct FileState {
  mode_t mode;
  uid_t owner;
  gid_t group;
  ino_t inode;
  bool operator==(const FileState&) const = default;
};

FileState state_of(const fs::path& path) {
  struct stat found = {};
  ::lstat(path.c_str(), &found);
  return {static_cast<mode_t>(found.st_mode & 07777), found.st_uid, found.st_gid, found.st_ino};
}

// A file replaced keeps its mode, and its owner and group as far as the user may give them: as
// root every time; a user who is not may keep a group of theirs but not another's ownership, and
// never lends another's set-ID bit. A new file gets the usual mode. Each kind of output alike.
TEST(RecorderOutputPaths, AReplacedFileKeepsItsModeOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files other owners";
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  struct Case {
    const char* name;
    FileState before;    // the inode unused
    bool as_root;        // else as test_user, in test_group
    FileState expected;  // the inode unused
  };
  const Case cases[] = {
      {"read-only", {0444, 0, 0, 0}, true, {0444, 0, 0, 0}},
      {"private", {0600, 0, 0, 0}, true, {0600, 0, 0, 0}},
      {"another's", {0640, test_user, test_group, 0}, true, {0640, test_user, test_group, 0}},
      {"set-group-ID", {02755, 0, test_group, 0}, true, {02755, 0, test_group, 0}},
      {"own", {0604, test_user, test_group, 0}, false, {0604, test_user, test_group, 0}},
      {"root's, writable by the group",
       {02664, 0, test_group, 0},
       false,
       {02664, test_user, test_group, 0}},
      {"root's, writable by all", {04666, 0, 0, 0}, false, {0666, test_user, test_group, 0}},
      {"new", {0, 0, 0, 0}, true, {static_cast<mode_t>(0666 & ~umask_bits), 0, 0, 0}},
  };
  for (const OutputKind& kind : output_kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.option) + ", " + c.name);
      const testing::TempDir temp;
      const fs::path dir = temp.path();
      ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
      const fs::path file = dir / kind.file;
      if (c.before.mode != 0) {
        std::ofstream(file) << "old contents, longer than nothing";
        ASSERT_EQ(::chown(file.c_str(), c.before.owner, c.before.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.before.mode), 0);
      }
      const ino_t old_inode = state_of(file).inode;
      std::vector<std::string> args = {kind.option, kind.file};
      std::istringstream extra(kind.extra);
      for (std::string word; extra >> word;)
        args.push_back(word);
      const RecorderRun run = c.as_root ? run_recorder_as(0, 0, args, dir)
                                        : run_recorder_as(test_user, test_group, args, dir);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(read_file(file) == plain_bytes(kind));
      FileState expected = c.expected;
      expected.inode = state_of(file).inode;
      EXPECT_EQ(state_of(file), expected) << std::oct << state_of(file).mode << " "
                                          << state_of(file).owner << ":" << state_of(file).group;
      EXPECT_NE(state_of(file).inode, old_inode) << "replaced whole, by a rename";
      EXPECT_EQ(partial_files_in(dir), 0);
    }
  }
}

// A file its user could not write, as the shell's > would find it, is refused by name and left
// as it is, though its directory would let it be replaced; the run's other outputs are written.
TEST(RecorderOutputPaths, AFileItsUserCouldNotWriteIsRefusedAndLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files other owners";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
  };
  const Case cases[] = {
      {"own-read-only", 0444, test_user, test_group},
      {"roots", 0644, 0, 0},
      {"another-groups", 0664, 0, 0},
  };
  for (const OutputKind& kind : output_kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.option) + ", " + c.name);
      const testing::TempDir temp;
      const fs::path dir = temp.path();
      ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
      const std::string name = std::string(c.name) + "-" + kind.file;
      const fs::path file = dir / name;
      std::ofstream(file) << "old contents";
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      const FileState before = state_of(file);
      std::vector<std::string> args = {kind.option, name, "--score", "ok.svg"};
      std::istringstream extra(kind.extra);
      for (std::string word; extra >> word;)
        args.push_back(word);
      const RecorderRun run = run_recorder_as(test_user, test_group, args, dir);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.err, "lilypads-record: cannot write " + name + ": Permission denied\n");
      EXPECT_EQ(read_file(file), "old contents");
      EXPECT_EQ(state_of(file), before);
      EXPECT_TRUE(fs::exists(dir / "ok.svg"));
      EXPECT_EQ(partial_files_in(dir), 0);
    }
  }
}

// Starts the recorder in directory with the ending signals as a shell's foreground job gets them
// (not ignored, whatever this process does with them); its messages go nowhere.
pid_t start_recorder(const std::vector<std::string>& args, const fs::path& directory) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
      std::signal(signal, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0 || ::dup2(null_fd, STDERR_FILENO) < 0 || ::chdir(directory.c_str()) != 0)
      ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>(LILYPADS_RECORD_BINARY)};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// A signal that ends the recorder while it writes an output leaves no temporary file behind and
// the file it was to replace as it was; the recorder ends as the signal ends it. Written in this
// process, each kind of output; and the video, long enough to be caught in the recorder, both as
// its only output and after another (the encoder holds its own copy of the file handling).
TEST(RecorderOutputPaths, ASignalDuringAnOutputLeavesNoTemporaryFileAndTheOldFileAsItWas) {
  struct Access {
    OutputAccess access;
    const char* name;
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Access way :
         {Access{OutputAccess::stream, "stream"}, Access{OutputAccess::by_name, "by name"}}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + ", " + way.name);
      const testing::TempDir temp;
      const fs::path dir = temp.path();
      std::ofstream(dir / "old") << "old contents";
      const pid_t child = ::fork();
      if (child == 0) {
        std::signal(signal, SIG_DFL);
        OutputFile file((dir / "old").string(), way.access);
        if (way.access == OutputAccess::stream) {
          file.write("new", 3);
        } else {
          std::FILE* by_name = std::fopen(file.file_name().c_str(), "wb");
          std::fputs("new", by_name);
          std::fclose(by_name);
        }
        ::kill(::getpid(), signal);
        ::_exit(0);
      }
      int raw = 0;
      ASSERT_EQ(::waitpid(child, &raw, 0), child);
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << raw;
      EXPECT_EQ(files_in(dir), std::vector<fs::path>{"old"});
      EXPECT_EQ(read_file(dir / "old"), "old contents");
    }
  }
#if LILYPADS_HAS_VIDEO
  struct Case {
    int signal;
    std::vector<std::string> args;
    std::vector<fs::path> left;
  };
  const Case cases[] = {
      {SIGINT, {"--video", "v.mp4"}, {"v.mp4"}},
      {SIGTERM, {"--tones", "t.csv", "--video", "v.mp4"}, {"t.csv", "v.mp4"}},
      {SIGHUP, {"--video", "v.mp4", "--png", "p.png"}, {"p.png", "v.mp4"}},
  };
  // How long the video's temporary file may take to appear: the whole show is recorded first.
  constexpr auto appear_within = std::chrono::seconds(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const testing::TempDir temp;
    const fs::path dir = temp.path();
    std::ofstream(dir / "v.mp4") << "old video";
    const pid_t child = start_recorder(c.args, dir);
    ASSERT_GT(child, 0);
    const auto start = std::chrono::steady_clock::now();
    // The outputs named before the video are written whole first, each through a temporary
    // file of its own, so only the video's says that the video is being written.
    while (partial_files_in(dir, "v.mp4") == 0 &&
           std::chrono::steady_clock::now() - start < appear_within)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(partial_files_in(dir), 1) << "the video's temporary file never appeared";
    ::kill(child, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << raw;
    std::vector<fs::path> left = files_in(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(read_file(dir / "v.mp4"), "old video");
  }
#endif
}

}  // namespace
}  // namespace lilypads
