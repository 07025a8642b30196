// lilypads-record as its users run it: arguments, output files and their failures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/recorder.h"
#include "tests/support.h"

namespace lilypads {
namespace {

namespace fs = std::filesystem;

// What one run left behind; status is -1 when the shell did not exit normally, which no expected
// status here matches.
struct RecorderRun {
  int status;
  std::string out, err;
};

// Copies the bytes unchanged, as the WAV checks need; a file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the recorder binary with args (already shell-quoted where needed) in a temp directory.
RecorderRun run_recorder_binary(const std::string& args, const fs::path& dir) {
  // Both streams are captured inside the run's own directory, which is why files_in has to leave
  // these two names out.
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  const std::string command = "cd '" + dir.string() + "' && '" LILYPADS_RECORD_BINARY "' " + args +
                              " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// Gives bare names without the directory, in whatever order the file system lists them.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto name = entry.path().filename();
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  return names;
}

TEST(RecorderArguments, UsageErrorsExitTwoWithAMessageAndWriteNothing) {
  const char* cases[] = {
      "",                       // nothing to record
      "--png",                  // missing value
      "--bogus",                // unknown
      "--png a.png --at -1",    // negative time
      "--png a.png --at soon",  // not a number
      "--png a.png --at nan",   // not a number either
      "--at 3 --wav a.wav",     // --at without --png
      "--png a.png --png b.png",
  };
  for (const char* args : cases) {
    // Each case gets a fresh directory, so a file found there can only come from that case's run.
    const std::string dir = testing::make_temp_dir();
    const RecorderRun run = run_recorder_binary(args, dir);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_TRUE(run.err.starts_with("lilypads-record: ")) << args << ": " << run.err;
    EXPECT_NE(run.err.find("Usage: lilypads-record"), std::string::npos) << args;
    EXPECT_TRUE(files_in(dir).empty()) << args;
    fs::remove_all(dir);
  }
}

TEST(RecorderOutputs, AnUnwritableFileIsNamedExitsOneAndLeavesNoPartialFile) {
  const fs::path dir = testing::make_temp_dir();
  fs::create_directory(dir / "locked");
  // Read and execute without write lets the test list the directory while files cannot be created
  // in it.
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
    // Permission bits do not stop root from writing, so the locked case would succeed there and
    // prove nothing.
    if (::geteuid() == 0 && std::string(c.target).starts_with("locked")) continue;  // root may
    const RecorderRun run = run_recorder_binary(std::string(c.args) + " " + c.other_args, dir);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_NE(run.err.find(std::string("cannot write ") + c.target), std::string::npos)
        << c.args << ": " << run.err;
    // Checked after each case, so even an empty file left by a failed write would show up.
    EXPECT_TRUE(fs::is_empty(dir / "locked")) << c.args;
    EXPECT_TRUE(fs::exists(dir / c.other_file)) << "the other outputs are still written";
    // Cases share the name ok, so a leftover from one would satisfy the next one's existence
    // check.
    fs::remove(dir / c.other_file);
  }
  fs::permissions(dir / "locked", fs::perms::owner_all);
  fs::remove_all(dir);
}

TEST(RecorderOutputs, ThePictureAtAMomentAndTheToneList) {
  const fs::path dir = testing::make_temp_dir();
  // The same show recorded inside the test process serves as the reference for the pictures the
  // binary writes.
  const offline::Recording recording = record_show();
  struct Case {
    const char* at;
    std::int64_t clock;
  };
  // Without --at the picture is expected from the performance's start. The show lasts about 100
  // seconds, so 1000 asks for a moment well past its end.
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
    const Framebuffer& expected = offline::screen_at(recording, c.clock);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->indices.begin())) << c.at;
  }
  const RecorderRun tones = run_recorder_binary("--tones t.csv", dir);
  ASSERT_EQ(tones.status, 0);
  std::istringstream csv(slurp(dir / "t.csv"));
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(csv, line))
    rows.push_back(line);
  // One header row and 973 tones.
  ASSERT_EQ(rows.size(), 974u);
  // The header; the opening rest, queued at once and sounding from the next period; the first
  // chirp behind it; the next rest, queued in the first rest's last period.
  EXPECT_EQ(rows[0], "queued_period,start_period,frequency,periods");
  // Queued in period 0, this rest starts in period 1 and lasts 99, so the chirp starts at 1 + 99 =
  // 100. That lasts 6, which puts the next rest at 106.
  EXPECT_EQ(rows[1], "0,1,0,99");
  EXPECT_EQ(rows[2], "0,100,764,6");
  EXPECT_EQ(rows[3], "99,106,0,99");
  // The search starts five characters from the end, just before the last comma of ",67,594", so it
  // finds the comma ahead of 67 and the comparison covers the last two fields.
  EXPECT_EQ(rows.back().substr(rows.back().rfind(',', rows.back().size() - 5)), ",67,594");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lilypads

namespace lilypads {
namespace {

std::uint32_t little_endian_u32(const std::string& bytes, std::size_t at) {
  // Goes from the highest byte down, shifting as it goes: 80 BB 00 00 becomes 0x0000BB80, which is
  // 48000. The unsigned char cast keeps bytes from 0x80 up from being sign-extended.
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

TEST(RecorderOutputs, TheWavHoldsTheWholeRunAtFortyEightKilohertz) {
  const fs::path dir = testing::make_temp_dir();
  const RecorderRun run = run_recorder_binary("--wav show.wav", dir);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string wav = slurp(dir / "show.wav");
  // Stops the test on a short file, since the fixed offsets below reach up to byte 44.
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(little_endian_u32(wav, 24), 48'000u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  const std::uint32_t data_bytes = little_endian_u32(wav, 40);
  // The samples start at byte 44 and run to the end of the file, with nothing after them.
  EXPECT_EQ(wav.size(), 44u + data_bytes);

  // Program start to the end of the pause: the last tone's start plus the pause's length.
  const offline::Recording recording = record_show();
  // Two bytes a sample, 48000 samples a second: 9,600,000 data bytes would be 100 seconds.
  const double seconds = data_bytes / 2 / 48'000.0;
  // The length may differ from the recording's end by at most one sample.
  EXPECT_NEAR(seconds, static_cast<double>(recording.end_clock) / timer_clock_hz, 1.0 / 48'000);
  EXPECT_GT(seconds, 99.0);
  EXPECT_LT(seconds, 101.0);

  // Silent through the opening rest; sounding once the first chirp starts.
  auto sample = [&](std::size_t n) {
    // Joins the low byte with the high one and narrows to 16 bits to restore the sign: bytes 00 80
    // give -32768.
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * n]) |
                                     static_cast<unsigned char>(wav[45 + 2 * n]) << 8);
  };
  // tones[0] is the opening rest, so tones[1] is the first chirp, the same order as in the tone
  // list.
  const auto chirp_start =
      static_cast<std::size_t>(sample_at_or_after_clock(recording.tones[1].start_clock, 48'000));
  int loudest_in_rest = 0, loudest_in_chirp = 0;
  // Stops 48 samples, one millisecond, short of the chirp. Adding to n instead of subtracting from
  // chirp_start avoids unsigned wraparound.
  for (std::size_t n = 0; n + 48 < chirp_start; ++n)
    loudest_in_rest = std::max<int>(loudest_in_rest, std::abs(sample(n)));
  // 480 samples are the chirp's first 10 milliseconds, enough to catch a peak above the threshold
  // of 2000.
  for (std::size_t n = chirp_start; n < chirp_start + 480; ++n)
    loudest_in_chirp = std::max<int>(loudest_in_chirp, std::abs(sample(n)));
  EXPECT_EQ(loudest_in_rest, 0);
  EXPECT_GT(loudest_in_chirp, 2000);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lilypads
