// lilypads.exe and lilypads-record.exe, the programs for Windows, as a Windows user meets them:
// run under Wine, the show's window on a virtual X server and its sound on a PulseAudio null sink
// of the test's own, both held against what the Linux recorder makes of the same show. Skipped,
// saying so, where Wine or the cross compiler is missing or the programs are not built.
//
// Wine's first start in a fresh prefix takes seconds, so the tests share one prefix, made once
// for all of them by a CTest fixture (WinePrefix.Prepare, LILYPADS_WINE_PREFIX_DIR) and removed
// by another; a test run on its own makes its own once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/licence_notice.h"
#include "app/record/recorder.h"
#include "platform/timeline.h"
#include "tests/support/program.h"

namespace lilypads::desktop_test {
namespace {

const std::string windows_bin_dir = LILYPADS_WINDOWS_BIN_DIR;
const std::string windows_program = windows_bin_dir + "/lilypads.exe";
const std::string windows_recorder = windows_bin_dir + "/lilypads-record.exe";
const std::string windows_zip = LILYPADS_WINDOWS_ZIP;
const std::string linux_program = LILYPADS_PROGRAM;
const std::string linux_recorder = LILYPADS_RECORD_BINARY;
const std::string wine = LILYPADS_WINE;
constexpr bool has_cross_compiler = LILYPADS_HAS_CROSS_COMPILER;

constexpr const char* window_name = "LILYPADS";
constexpr int rate_hz = 48'000;
constexpr int desktop_width = 1280;
constexpr int desktop_height = 1024;
// Wine's fresh process in a prepared prefix starts its helpers (wineserver, services, the
// desktop's explorer) before the program's own code runs.
constexpr double window_timeout_seconds = 60.0;
// How far into the performance Wine's sound may join it: its device opened 0.3 to 0.6 s after
// the show started on this machine, idle or busy.
constexpr double max_sound_join_s = 2.0;
constexpr int dropouts_allowed = 2;
// Slips of Wine 10's mixer a whole show may hold: it dropped 26 samples once in a whole show as it
// kept its clock to the server's (Wine 8 never slips); each moves the sound by less than 1.4 ms.
constexpr int slips_allowed = 3;
// How long Wine waits for a window manager to confirm a window hidden before it goes on without.
constexpr double wine_window_withdraw_wait_s = 2.0;

// Why these tests cannot run here, or empty.
std::string skip_reason() {
  if (!has_cross_compiler) return "the mingw-w64 cross compiler is not installed";
  if (wine.empty() || !std::filesystem::exists(wine)) return "Wine (wine64) is not installed";
  for (const std::string& exe : {windows_program, windows_recorder}) {
    if (!std::filesystem::exists(exe)) return exe + " is not built (scripts/windows builds it)";
  }
  return {};
}

std::string wineserver() {
  const std::filesystem::path beside = std::filesystem::path(wine).parent_path() / "wineserver";
  return std::filesystem::exists(beside) ? beside.string() : "wineserver";
}

// What every Wine process of the tests gets: the prefix, a home in it (Wine links the user's
// folders to the home's), no debugging chatter, and neither menu entries written for the user
// nor the .NET and HTML engines asked for. Nothing of the caller's desktop.
EnvironmentChanges wine_environment(const std::string& prefix_dir) {
  EnvironmentChanges environment = clean_environment();
  environment.emplace_back("WINEPREFIX", prefix_dir + "/prefix");
  environment.emplace_back("HOME", prefix_dir);
  environment.emplace_back("WINEDEBUG", "-all");
  environment.emplace_back("WINEDLLOVERRIDES", "winemenubuilder.exe,mscoree,mshtml=d");
  environment.emplace_back("PULSE_SERVER", std::nullopt);
  return environment;
}

// Makes a Wine prefix in prefix_dir and waits until every Wine process of it has ended. Returns
// why it failed, or empty.
std::string prepare_prefix(const std::string& prefix_dir) {
  EnvironmentChanges environment = wine_environment(prefix_dir);
  environment.emplace_back("DISPLAY", std::nullopt);
  Process boot({wine, "wineboot", "--init"}, environment, prefix_dir + "/wineboot.out",
               prefix_dir + "/wineboot.log");
  if (!boot.started()) return "wineboot did not start";
  const auto booted = boot.wait_for(300.0);
  if (!booted || !booted->exited_with(0))
    return "wineboot failed: " + read_file(prefix_dir + "/wineboot.log");
  Process settled({wineserver(), "--wait"}, environment, prefix_dir + "/wineserver.out",
                  prefix_dir + "/wineserver.log");
  if (!settled.wait_for(120.0)) return "Wine's processes did not end after wineboot";
  if (!std::filesystem::exists(prefix_dir + "/prefix/system.reg")) return "no registry made";
  return {};
}

// The prefix the tests share: the fixture's, or one made for this process.
const std::string& shared_prefix_dir() {
  static const std::string dir = [] {
    const char* fixture = std::getenv("LILYPADS_WINE_PREFIX_DIR");
    if (fixture != nullptr && std::filesystem::exists(std::string(fixture) + "/prefix/system.reg"))
      return std::string(fixture);
    static TempDir own;
    const std::string why = prepare_prefix(own.path());
    if (!why.empty()) std::fprintf(stderr, "no Wine prefix: %s\n", why.c_str());
    return own.path();
  }();
  return dir;
}

// "Z:\tmp\x\a.png": a path of this machine as a Windows program under Wine names it, with a
// drive letter and backslashes.
std::string windows_path(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = skip_reason();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(std::filesystem::exists(shared_prefix_dir() + "/prefix/system.reg"))
        << "no Wine prefix";
  }
  void TearDown() override {
    if (HasFailure()) dir_.keep();
  }

  // Runs a Windows program under Wine in directory cwd, its output in dir_/name.out and .err;
  // waits at most timeout_seconds for it.
  // extra changes the environment further.
  std::optional<Finished> run_windows(const std::string& name, const std::string& exe,
                                      const std::vector<std::string>& arguments,
                                      const std::string& cwd, double timeout_seconds = 60.0,
                                      const EnvironmentChanges& extra = {}) {
    std::string command = "cd '" + cwd + "' && exec '" + wine + "' '" + exe + "'";
    for (const std::string& argument : arguments)
      command += " '" + argument + "'";
    EnvironmentChanges environment = wine_environment(shared_prefix_dir());
    environment.insert(environment.end(), extra.begin(), extra.end());
    Process process({"sh", "-c", command}, environment, dir_.file(name + ".out"),
                    dir_.file(name + ".err"));
    if (!process.started()) return std::nullopt;
    return process.wait_for(timeout_seconds);
  }

  TempDir dir_;
};

// The prefix the other tests share, made once (the fixture's setup), and removed with every
// Wine process of it (its cleanup).
TEST(WinePrefix, Prepare) {
  const std::string why = skip_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  const char* dir = std::getenv("LILYPADS_WINE_PREFIX_DIR");
  ASSERT_NE(dir, nullptr) << "the fixture names the prefix's directory";
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  const auto start = std::chrono::steady_clock::now();
  const std::string failed = prepare_prefix(dir);
  ASSERT_EQ(failed, "");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("prepare_seconds", std::to_string(seconds));
  std::printf("Wine prefix prepared in %.1f s\n", seconds);
}

TEST(WinePrefix, Remove) {
  const char* dir = std::getenv("LILYPADS_WINE_PREFIX_DIR");
  ASSERT_NE(dir, nullptr) << "the fixture names the prefix's directory";
  if (!std::filesystem::exists(dir)) return;
  if (std::filesystem::exists(std::string(dir) + "/prefix")) {
    Process kill({wineserver(), "--kill"}, wine_environment(dir), "/dev/null", "/dev/null");
    kill.wait_for(30.0);
  }
  std::filesystem::remove_all(dir);
}

// text with each line ended in CR LF, as a windowed program's text streams write it.
std::string crlf_lines(std::string_view text) {
  std::string lines;
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

// Runs command through the shell; its standard output, or nullopt if it failed.
std::optional<std::string> output_of(const std::string& command, const TempDir& dir) {
  const std::string file = dir.file("command-output.txt");
  if (run_shell(command + " > '" + file + "' 2>/dev/null") != 0) return std::nullopt;
  return read_file(file);
}

// UTF-16LE, as Windows' version resources hold their text.
std::string utf16(std::string_view ascii) {
  std::string wide;
  for (const char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

// An entry of a zip as its central directory lists it.
struct ZipEntry {
  std::string name;
  std::uint16_t dos_time = 0;   // hours, minutes and seconds / 2, as MS-DOS packs them
  std::uint16_t dos_date = 0;   // years since 1980, month and day
  std::size_t extra_bytes = 0;  // the extra field, where zips keep access and change times
};

// The entries of the zip whose bytes are zip, in its order; empty if it has no end record.
std::vector<ZipEntry> zip_entries(const std::string& zip) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(zip[at]) |
                                      static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  std::vector<ZipEntry> entries;
  const std::size_t end = zip.rfind("PK\5\6");
  if (end == std::string::npos || end + 22 > zip.size()) return entries;
  std::size_t at = u32(end + 16);
  for (std::uint16_t i = 0; i < u16(end + 10) && at + 46 <= zip.size(); ++i) {
    const std::size_t name_bytes = u16(at + 28);
    const std::size_t extra_bytes = u16(at + 30);
    entries.push_back({zip.substr(at + 46, name_bytes), u16(at + 12), u16(at + 14), extra_bytes});
    at += 46 + name_bytes + extra_bytes + u16(at + 32);
  }
  return entries;
}

// The zip a Windows user downloads: in one folder named like the zip, the two programs, their
// text, the licence and those of the libraries linked into them, nothing else; each program
// linked statically (it needs no DLL but Windows' own), the show a windowed program and the
// recorder a console one; each with the singer the recorder draws as its icon (Explorer and the
// task bar take it from the program's resources) at every size Windows asks for, the project's
// version and copyright as Explorer shows them, and a manifest that lets it take long paths.
TEST(WindowsPackage, HoldsTheTwoProgramsStaticWithTheSingerAsTheirIcon) {
  if (!has_cross_compiler) GTEST_SKIP() << "the mingw-w64 cross compiler is not installed";
  if (!std::filesystem::exists(windows_zip))
    GTEST_SKIP() << windows_zip << " is not built (scripts/windows builds it)";
  TempDir dir;
  const auto listing = output_of("'" CMAKE_COMMAND "' -E tar tf '" + windows_zip + "'", dir);
  ASSERT_TRUE(listing);
  const std::string folder = "lilypads-" LILYPADS_VERSION "-windows-x64";
  std::string expected_listing;
  for (const char* entry : {"", "LICENSE.txt", "README.txt", "licenses/", "licenses/SDL2.txt",
                            "licenses/gcc-runtime-libraries.txt", "licenses/libpng.txt",
                            "licenses/mingw-w64-runtime.txt", "licenses/zlib.txt",
                            "lilypads-record.exe", "lilypads.exe"}) {
    expected_listing += folder + "/" + entry + "\n";
  }
  EXPECT_EQ(*listing, expected_listing);
  ASSERT_EQ(
      run_shell("cd '" + dir.path() + "' && '" CMAKE_COMMAND "' -E tar xf '" + windows_zip + "'"),
      0);
  // The same bytes whenever the zip is made: every entry carries the last commit's time, and no
  // extra field holds any other (of access or change).
  const std::time_t commit_time = LILYPADS_SOURCE_DATE_EPOCH;
  std::tm commit{};
  ASSERT_NE(gmtime_r(&commit_time, &commit), nullptr);
  const auto commit_dos_time =
      static_cast<std::uint16_t>(commit.tm_hour << 11 | commit.tm_min << 5 | commit.tm_sec / 2);
  const auto commit_dos_date = static_cast<std::uint16_t>(
      (commit.tm_year + 1900 - 1980) << 9 | (commit.tm_mon + 1) << 5 | commit.tm_mday);
  const std::vector<ZipEntry> entries = zip_entries(read_file(windows_zip));
  EXPECT_EQ(entries.size(), 11u);
  for (const ZipEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    // A zip of an earlier commit fails here too, until scripts/windows makes it again.
    EXPECT_EQ(entry.dos_time, commit_dos_time) << "not the time of the commit this build is of";
    EXPECT_EQ(entry.dos_date, commit_dos_date) << "not the date of the commit this build is of";
    EXPECT_EQ(entry.extra_bytes, 0u);
  }

  const auto in_folder = [&](const std::string& name) { return dir.file(folder + "/" + name); };
  const std::string readme = read_file(in_folder("README.txt"));
  for (const std::string& told : {std::string("lilypads.exe"), folder, std::string("Run anyway"),
                                  std::string("LICENSE.txt")}) {
    EXPECT_NE(readme.find(told), std::string::npos) << told;
  }
  EXPECT_EQ(readme.find('\n'), readme.find("\r\n") + 1) << "lines end in CR LF";
  EXPECT_NE(read_file(in_folder("LICENSE.txt")).find("MIT License\r\n\r\nCopyright (c) "),
            std::string::npos);

  // Windows' own DLLs, which every Windows 10 and 11 has.
  const std::vector<std::string> system_dlls = {
      "ADVAPI32.dll", "GDI32.dll",    "IMM32.dll",   "KERNEL32.dll", "msvcrt.dll",  "ole32.dll",
      "OLEAUT32.dll", "SETUPAPI.dll", "SHELL32.dll", "USER32.dll",   "VERSION.dll", "WINMM.dll"};
  std::vector<std::string> icons;
  for (const int size_px : {16, 20, 24, 32, 40, 48, 64, 256}) {
    const std::string png = dir.file("icon.png");
    ASSERT_EQ(run_shell("'" + linux_recorder + "' --icon '" + png + "' --icon-size " +
                        std::to_string(size_px)),
              0);
    icons.push_back(read_file(png));
  }
  struct Program {
    const char* file;
    const char* subsystem;
  };
  for (const Program& program : {Program{"lilypads.exe", "(Windows GUI)"},
                                 Program{"lilypads-record.exe", "(Windows CUI)"}}) {
    SCOPED_TRACE(program.file);
    const auto headers =
        output_of("'" LILYPADS_CROSS_OBJDUMP "' -p '" + in_folder(program.file) + "'", dir);
    ASSERT_TRUE(headers) << "objdump cannot read it";
    EXPECT_NE(headers->find(program.subsystem), std::string::npos);
    std::size_t at = 0;
    int dlls = 0;
    while ((at = headers->find("DLL Name: ", at)) != std::string::npos) {
      at += std::string_view("DLL Name: ").size();
      const std::string dll = headers->substr(at, headers->find('\n', at) - at);
      EXPECT_NE(std::find(system_dlls.begin(), system_dlls.end(), dll), system_dlls.end())
          << "needs " << dll;
      ++dlls;
    }
    EXPECT_GT(dlls, 0) << "objdump listed its imports";

    const std::string exe = read_file(in_folder(program.file));
    EXPECT_EQ(exe.find(LILYPADS_SOURCE_DIR), std::string::npos) << "it names the source tree";
    for (std::size_t i = 0; i < icons.size(); ++i) {
      EXPECT_NE(exe.find(icons[i]), std::string::npos) << "icon " << i << " is not among its icons";
    }
    const std::string name = std::string(program.file).substr(0, std::strlen(program.file) - 4);
    struct VersionValue {
      const char* key;
      std::string value;
    };
    for (const VersionValue& entry :
         {VersionValue{"FileVersion", LILYPADS_VERSION}, VersionValue{"InternalName", name},
          VersionValue{"LegalCopyright",
                       "Copyright (c) 2026-2027 the lilypads authors; MIT licence"}}) {
      // The key, its terminating zero, and zeros up to a four-byte boundary, then the value.
      const auto found = [&](std::size_t zero_bytes) {
        return exe.find(utf16(entry.key) + std::string(zero_bytes, '\0') + utf16(entry.value)) !=
               std::string::npos;
      };
      EXPECT_TRUE(found(2) || found(4))
          << "no version resource " << entry.key << " = " << entry.value;
    }
    for (const char* setting : {"<requestedExecutionLevel level=\"asInvoker\"",
                                "<ws2:longPathAware>true</ws2:longPathAware>"}) {
      EXPECT_NE(exe.find(setting), std::string::npos) << "its manifest lacks " << setting;
    }
  }
}

using WindowsPrograms = WindowsTest;

// Asked for their version or for something they do not take, both programs answer as on Linux
// and never start the show: the windowed one too, on the standard output and error it was
// handed (a windowed program's text lines end in CR LF; the recorder's standard output is
// binary, for the files written to it).
TEST_F(WindowsPrograms, AnswerTheirVersionAndRefuseAnUnknownArgument) {
  struct Case {
    const char* name;
    const std::string* exe;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err_starts_with;
  };
  const Case cases[] = {
      {"show version",
       &windows_program,
       {"--version"},
       0,
       "lilypads " LILYPADS_VERSION "\r\n" + crlf_lines(licence_notice),
       ""},
      {"show unknown",
       &windows_program,
       {"--no-such"},
       2,
       "",
       "lilypads: unexpected argument '--no-such'"},
      {"recorder version",
       &windows_recorder,
       {"--version"},
       0,
       "lilypads-record " LILYPADS_VERSION "\n" + std::string(licence_notice),
       ""},
      {"recorder unknown", &windows_recorder, {"--no-such"}, 2, "", "lilypads-record: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto finished = run_windows(c.name, *c.exe, c.arguments, "/");
    ASSERT_TRUE(finished) << "did not end";
    EXPECT_TRUE(finished->exited_with(c.status)) << finished->describe();
    EXPECT_EQ(read_file(dir_.file(std::string(c.name) + ".out")), c.out);
    const std::string err = read_file(dir_.file(std::string(c.name) + ".err"));
    EXPECT_EQ(err.substr(0, c.err_starts_with.size()), c.err_starts_with);
    if (c.err_starts_with.empty()) {
      EXPECT_EQ(err, "");
    }
  }
}

using WindowsRecorder = WindowsTest;

// Every output, written by lilypads-record.exe to a path as a Windows user types it (a drive
// letter and backslashes), is the Linux recorder's file byte for byte; so is each written to
// standard output, binary, with no line ending turned into CR LF.
TEST_F(WindowsRecorder, WritesTheLinuxRecordersFilesByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // the output option first; its file follows it
    bool to_standard_output_too;
  };
  const Case cases[] = {
      {"screen.png", {"--png"}, true},
      {"later-scaled.png", {"--png", "--at", "61.5", "--png-size", "1000x750"}, false},
      {"song.wav", {"--wav"}, true},
      {"tones.csv", {"--tones"}, true},
      {"score.svg", {"--score"}, true},
      {"icon.png", {"--icon", "--icon-size", "48", "--icon-maskable"}, false},
  };
  const std::string linux_dir = dir_.file("linux");
  const std::string windows_dir = dir_.file("windows");
  std::filesystem::create_directories(linux_dir);
  std::filesystem::create_directories(windows_dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto arguments = [&](const std::string& file) {
      std::vector<std::string> given = {c.options.front(), file};
      given.insert(given.end(), c.options.begin() + 1, c.options.end());
      return given;
    };
    std::string linux_command = "'" + linux_recorder + "'";
    for (const std::string& argument : arguments(linux_dir + "/" + c.name))
      linux_command += " '" + argument + "'";
    ASSERT_EQ(run_shell(linux_command), 0);
    const std::string expected = read_file(linux_dir + "/" + c.name);
    ASSERT_FALSE(expected.empty());

    const auto finished = run_windows(c.name, windows_recorder,
                                      arguments(windows_path(windows_dir + "/" + c.name)), "/");
    ASSERT_TRUE(finished) << "lilypads-record.exe did not end";
    EXPECT_TRUE(finished->exited_with(0))
        << finished->describe() << ": " << read_file(dir_.file(std::string(c.name) + ".err"));
    EXPECT_TRUE(read_file(windows_dir + "/" + c.name) == expected) << "differs from Linux's";
    if (!c.to_standard_output_too) continue;
    const std::string piped = std::string(c.name) + ".stdout";
    const auto to_stdout = run_windows(piped, windows_recorder, arguments("-"), "/");
    ASSERT_TRUE(to_stdout) << "lilypads-record.exe did not end";
    EXPECT_TRUE(to_stdout->exited_with(0)) << to_stdout->describe();
    EXPECT_TRUE(read_file(dir_.file(piped + ".out")) == expected)
        << "standard output differs from Linux's file";
  }
  // Nothing else is left beside the files: no temporary file outlives its output.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(windows_dir))
    ++files;
  EXPECT_EQ(files, std::size(cases));
}

// Paths relative to the working directory in either slash, and outputs that cannot be written:
// each refused with the path as given and status 1, leaving nothing behind; a file already there
// is replaced whole. Messages end their lines as Windows' do, in CR LF.
TEST_F(WindowsRecorder, TakesWindowsPathsAndNamesThoseItCannotWrite) {
  std::filesystem::create_directories(dir_.file("work/sub"));
  std::filesystem::create_directories(dir_.file("work/taken.png"));
  {
    std::FILE* old = std::fopen(dir_.file("work/sub/old.csv").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("an older file, longer than nothing", old);
    std::fclose(old);
  }
  ASSERT_EQ(run_shell("'" + linux_recorder + "' --tones '" + dir_.file("tones.csv") + "'"), 0);
  const std::string tones = read_file(dir_.file("tones.csv"));
  struct Case {
    const char* name;
    std::string path;
    std::string written_to;  // empty: refused
    std::string error;
  };
  const Case cases[] = {
      {"backslashes", "sub\\a.csv", dir_.file("work/sub/a.csv"), ""},
      {"slashes", "sub/b.csv", dir_.file("work/sub/b.csv"), ""},
      {"replacing a file", ".\\sub\\old.csv", dir_.file("work/sub/old.csv"), ""},
      {"no such folder", "C:\\no\\such\\folder\\a.csv", "",
       "lilypads-record: cannot write C:\\no\\such\\folder\\a.csv: No such file or directory\r\n"},
      {"a folder", "taken.png", "", "lilypads-record: cannot write taken.png: Is a directory\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto finished =
        run_windows(c.name, windows_recorder, {"--tones", c.path}, dir_.file("work"));
    ASSERT_TRUE(finished) << "lilypads-record.exe did not end";
    if (c.written_to.empty()) {
      EXPECT_TRUE(finished->exited_with(1)) << finished->describe();
      EXPECT_EQ(read_file(dir_.file(std::string(c.name) + ".err")), c.error);
    } else {
      EXPECT_TRUE(finished->exited_with(0))
          << finished->describe() << ": " << read_file(dir_.file(std::string(c.name) + ".err"));
      EXPECT_TRUE(read_file(c.written_to) == tones);
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("work")))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.csv", "b.csv", "old.csv", "sub", "taken.png"}));
}

// Every name is the user's, in any script: a path with an accented letter, a CJK character, a
// character beyond the Basic Multilingual Plane (two UTF-16 units), or longer than Windows' old
// limit of 260 characters, gets the Linux recorder's bytes with nothing left beside them; so does
// a file replaced that was longer than its new contents. The command line reaches Wine as UTF-8,
// as a Linux shell passes it.
TEST_F(WindowsRecorder, WritesAnyNameWholeAndReplacesALongerFileExactly) {
  const std::string work = dir_.file("work");
  const std::string long_folder =
      std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(30, 'c');
  std::filesystem::create_directories(work + "/" + long_folder);
  ASSERT_EQ(run_shell("'" + linux_recorder + "' --tones '" + dir_.file("tones.csv") + "' --png '" +
                      dir_.file("screen.png") + "'"),
            0);
  const std::string tones = read_file(dir_.file("tones.csv"));
  const std::string screen = read_file(dir_.file("screen.png"));
  {
    // An old file far longer than the new one, whose tail would show past a write in place.
    std::FILE* old = std::fopen((work + "/old.png").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    const std::string filler(200'000, 'x');
    std::fwrite(filler.data(), 1, filler.size(), old);
    std::fclose(old);
  }
  struct Case {
    const char* name;
    std::string option;
    std::string path;        // as given, from the work folder
    std::string written_to;  // under the work folder
    const std::string* expected;
  };
  const std::string long_path = windows_path(work + "/" + long_folder + "/tones.csv");
  ASSERT_GT(long_path.size(), 260u);
  const Case cases[] = {
      {"accented", "--tones", "été.csv", "été.csv", &tones},
      {"CJK", "--tones", "歌.csv", "歌.csv", &tones},
      {"beyond the BMP", "--tones", windows_path(work + "/🐸.csv"), "🐸.csv", &tones},
      {"longer than 260", "--tones", long_path, long_folder + "/tones.csv", &tones},
      {"replacing a longer file", "--png", "old.png", "old.png", &screen},
  };
  const EnvironmentChanges utf8_locale = {{"LC_ALL", "C.UTF-8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto finished =
        run_windows(c.name, windows_recorder, {c.option, c.path}, work, 60.0, utf8_locale);
    ASSERT_TRUE(finished) << "lilypads-record.exe did not end";
    EXPECT_TRUE(finished->exited_with(0))
        << finished->describe() << ": " << read_file(dir_.file(std::string(c.name) + ".err"));
    EXPECT_TRUE(read_file(work + "/" + c.written_to) == *c.expected)
        << read_file(work + "/" + c.written_to).size() << " bytes, not " << c.expected->size();
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
    if (!entry.is_directory()) left.push_back(entry.path().lexically_relative(work).string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{long_folder + "/tones.csv", "old.png", "été.csv",
                                            "歌.csv", "🐸.csv"}));
}

// The Linux recorder's rules with Windows' names: an empty name and two outputs in one file
// (names that differ only in case, or a full path and a relative one) are usage errors that
// write nothing; a read-only file is refused as the shell refuses it and left as it is.
TEST_F(WindowsRecorder, RefusesWhatLinuxRefusesAndWritesNothingForIt) {
  const std::string work = dir_.file("work");
  std::filesystem::create_directories(work);
  {
    std::FILE* old = std::fopen((work + "/read-only.csv").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("old contents", old);
    std::fclose(old);
  }
  std::filesystem::permissions(work + "/read-only.csv", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string error_starts_with;
  };
  const Case cases[] = {
      {"empty", {"--png", ""}, 2, "lilypads-record: --png: needs a file name"},
      {"case", {"--png", "x.png", "--wav", "X.PNG"}, 2, "lilypads-record: --png x.png and --wav"},
      {"full path",
       {"--tones", "x.csv", "--score", windows_path(work + "/x.csv")},
       2,
       "lilypads-record: --tones x.csv and --score"},
      {"read-only",
       {"--tones", "read-only.csv"},
       1,
       "lilypads-record: cannot write read-only.csv: Permission denied\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto finished = run_windows(c.name, windows_recorder, c.arguments, work);
    ASSERT_TRUE(finished) << "lilypads-record.exe did not end";
    EXPECT_TRUE(finished->exited_with(c.status)) << finished->describe();
    const std::string err = read_file(dir_.file(std::string(c.name) + ".err"));
    EXPECT_EQ(err.substr(0, c.error_starts_with.size()), c.error_starts_with) << err;
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(work))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"read-only.csv"});
  EXPECT_EQ(read_file(work + "/read-only.csv"), "old contents");
}

// The recorder's sound, as 48 kHz samples; empty if it cannot be had.
std::ptrdiff_t last_sound(const std::vector<std::int16_t>& samples) {
  return std::find_if(samples.rbegin(), samples.rend(), [](std::int16_t s) { return s != 0; })
             .base() -
         samples.begin();
}

bool has_any_colour(const Image& image) {
  return std::any_of(image.rgb.begin(), image.rgb.end(), [](std::uint8_t v) { return v != 0; });
}

// The show's moments from its recording, in seconds from program start.
struct ShowMoments {
  double stable_from_s = 0.0;  // the longest stretch of the first minute with a still picture
  double stable_to_s = 0.0;
  double pause_start_s = 0.0;  // the final pause, which a key ends
  double pause_end_s = 0.0;
};

ShowMoments show_moments() {
  const virtual_host::Run recording = record_show();
  const auto seconds = [](std::int64_t clock) {
    return static_cast<double>(clock) / timer_clock_hz;
  };
  ShowMoments moments;
  const auto& changes = recording.screens.changes;
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    const double from = seconds(changes[i].clock);
    const double to = seconds(changes[i + 1].clock);
    if (to > 60.0) break;
    if (to - from > moments.stable_to_s - moments.stable_from_s) {
      moments.stable_from_s = from;
      moments.stable_to_s = to;
    }
  }
  moments.pause_start_s = seconds(recording.pause_start_clock);
  moments.pause_end_s = seconds(recording.pause_deadline_clock);
  return moments;
}

// How Wine's sound, as the sink heard it, holds the recorder's samples. Wine's mixer hands a
// 48 kHz stream to PulseAudio at its rate, so once the device has joined the running show every
// sample must be the recording's, to within the mixer's rounding: Wine 8 passes each sample
// untouched, while Wine 10 mixes in floating point and hands back some a step or two above or
// below (over a whole show: 2,039,268 samples one step off, 234 two steps, none further). The
// device opens a moment after the show has started (Wine's audio takes longer to start than the
// window), so the sink hears the first moments late or not at all: the comparison starts where the
// sink first hears a whole second of the recording in step. After that, as on Linux, a busy machine
// may make the server mix one of its periods without the program's samples; such a dropout (at most
// a period of 1024 samples, the recording heard again after it) is counted, not failed; and so is
// a slip of Wine 10's mixer, which now and then drops or repeats a few samples as it keeps its
// clock to the server's, the recording heard again at most 64 samples (1.3 ms) early or late.
struct HeardSound {
  bool aligned = false;           // the middle of the show was heard as recorded
  std::ptrdiff_t joined_at = -1;  // the recorded sample from which on it is heard in step
  std::ptrdiff_t mismatches = 0;  // samples after that heard wrong, outside dropouts
  std::ptrdiff_t first_mismatch = -1;
  int dropouts = 0;
  bool to_the_end = false;          // the capture reaches the performance's last sound
  int slips = 0;                    // times the sound moved a few samples, as Wine 10's mixer slips
  std::ptrdiff_t longest_slip = 0;  // samples
  std::ptrdiff_t rounded = 0;  // samples after the join heard a step or two off, as Wine 10 mixes
};

// The most a sample may be off in Wine's mixer: its rounding, two steps.
constexpr int mixer_rounding = 2;

bool within_rounding(std::int16_t heard, std::int16_t recorded) {
  return std::abs(int{heard} - int{recorded}) <= mixer_rounding;
}

// Where needle first lies in haystack, each sample to within the mixer's rounding; -1 if nowhere.
std::ptrdiff_t find_samples_within_rounding(const std::vector<std::int16_t>& haystack,
                                            const std::vector<std::int16_t>& needle) {
  const auto found =
      std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), within_rounding);
  return found == haystack.end() ? -1 : found - haystack.begin();
}

HeardSound compare_heard_sound(const std::vector<std::int16_t>& recorded,
                               const std::vector<std::int16_t>& captured) {
  constexpr std::ptrdiff_t needle_length = rate_hz / 4;
  constexpr std::ptrdiff_t in_step_for_join = rate_hz;
  constexpr std::ptrdiff_t longest_dropout = 1024;
  constexpr std::ptrdiff_t in_step_again = 64;
  // How far, and for how long in step after it, a slip of the mixer's may move the sound.
  constexpr std::ptrdiff_t longest_slip = 64;
  constexpr std::ptrdiff_t in_step_for_slip = 2048;
  HeardSound heard;
  const std::ptrdiff_t recorded_first = first_sound(recorded);
  const std::ptrdiff_t recorded_last = last_sound(recorded);
  if (recorded_last - recorded_first < 4 * needle_length) return heard;
  // A stretch of the recording found in the capture tells where the one lies in the other: the
  // earliest of these that is found, so that a slip later on is walked over from before it.
  std::ptrdiff_t offset = 0;
  for (const double share : {0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 0.75}) {
    const auto from =
        recorded_first +
        static_cast<std::ptrdiff_t>(share * static_cast<double>(recorded_last - recorded_first));
    const std::vector<std::int16_t> needle(recorded.begin() + from,
                                           recorded.begin() + from + needle_length);
    const std::ptrdiff_t found = find_samples_within_rounding(captured, needle);
    if (found < 0) continue;
    heard.aligned = true;
    offset = found - from;
    break;
  }
  if (!heard.aligned) return heard;
  const auto heard_right = [&](std::ptrdiff_t at) {
    const std::ptrdiff_t in_capture = at + offset;
    return in_capture >= 0 && in_capture < static_cast<std::ptrdiff_t>(captured.size()) &&
           within_rounding(captured[static_cast<std::size_t>(in_capture)],
                           recorded[static_cast<std::size_t>(at)]);
  };
  std::ptrdiff_t run_from = recorded_first;
  for (std::ptrdiff_t i = recorded_first; i < recorded_last; ++i) {
    if (!heard_right(i)) {
      run_from = i + 1;
    } else if (i + 1 - run_from >= in_step_for_join) {
      heard.joined_at = run_from;
      break;
    }
  }
  if (heard.joined_at < 0) return heard;
  for (std::ptrdiff_t i = heard.joined_at; i < recorded_last; ++i) {
    if (heard_right(i)) {
      const auto in_capture = static_cast<std::size_t>(i + offset);
      if (captured[in_capture] != recorded[static_cast<std::size_t>(i)]) ++heard.rounded;
      continue;
    }
    std::ptrdiff_t end = i + 1;
    std::ptrdiff_t right = 0;
    while (end < recorded_last && right < in_step_again) {
      right = heard_right(end) ? right + 1 : 0;
      ++end;
    }
    const bool in_step = right == in_step_again;
    const std::ptrdiff_t wrong_until = in_step ? end - in_step_again : recorded_last;
    if (in_step && wrong_until - i <= longest_dropout) {
      ++heard.dropouts;
      i = wrong_until;
      continue;
    }
    // Not in step again where it was: a slip, if the recording is heard again a few samples
    // early or late within a dropout's length.
    bool slipped = false;
    for (std::ptrdiff_t from = i;
         !slipped && from < std::min(i + longest_dropout, recorded_last - in_step_for_slip);
         ++from) {
      for (std::ptrdiff_t slip = -longest_slip; slip <= longest_slip && !slipped; ++slip) {
        if (slip == 0) continue;
        bool sounding = false;
        bool matches = true;
        for (std::ptrdiff_t k = 0; k < in_step_for_slip && matches; ++k) {
          const std::ptrdiff_t at = from + k;
          const std::ptrdiff_t in_capture = at + offset + slip;
          matches = in_capture >= 0 && in_capture < static_cast<std::ptrdiff_t>(captured.size()) &&
                    within_rounding(captured[static_cast<std::size_t>(in_capture)],
                                    recorded[static_cast<std::size_t>(at)]);
          sounding = sounding || recorded[static_cast<std::size_t>(at)] != 0;
        }
        if (matches && sounding) {
          offset += slip;
          ++heard.slips;
          heard.longest_slip = std::max(heard.longest_slip, std::abs(slip));
          i = from - 1;
          slipped = true;
        }
      }
    }
    if (slipped) continue;
    if (heard.first_mismatch < 0) heard.first_mismatch = i;
    heard.mismatches += wrong_until - i;
    i = wrong_until;
  }
  heard.to_the_end = recorded_last + offset <= static_cast<std::ptrdiff_t>(captured.size());
  return heard;
}

// The show under Wine: lilypads.exe on a virtual X server of the test's own, its sound to a
// PulseAudio server of the test's own (or, for a machine without sound, none at all).
//
// Each runs in a copy of the shared prefix of its own: Wine keeps one foreground window for all
// the programs of a prefix, whatever display they are on, so two shows at once would take the
// keys from each other. The copy links the prefix's files (Wine replaces its registry files
// when it saves them, and those are copied), so it costs next to nothing.
class WindowsShow : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(display_.ready()) << "Xvfb did not start";
    moments_ = show_moments();
    ASSERT_GT(moments_.stable_to_s - moments_.stable_from_s, 1.0);
    prefix_dir_ = dir_.file("wine");
    std::error_code failed;
    std::filesystem::create_directories(prefix_dir_, failed);
    const std::string from = shared_prefix_dir() + "/prefix";
    const std::string to = prefix_dir_ + "/prefix";
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::create_hard_links |
                              std::filesystem::copy_options::copy_symlinks,
                          failed);
    ASSERT_FALSE(failed) << "cannot copy the Wine prefix: " << failed.message();
    for (const char* registry : {"system.reg", "user.reg", "userdef.reg"}) {
      std::filesystem::remove(to + "/" + registry);
      std::filesystem::copy_file(from + "/" + registry, to + "/" + registry, failed);
      ASSERT_FALSE(failed) << registry << ": " << failed.message();
    }
  }
  // Ends every Wine process of the copy (its server, its desktop) before the copy goes.
  void TearDown() override {
    process_.reset();
    if (!prefix_dir_.empty()) {
      Process kill({wineserver(), "--kill"}, wine_environment(prefix_dir_), "/dev/null",
                   "/dev/null");
      kill.wait_for(30.0);
    }
    WindowsTest::TearDown();
  }

  // Starts the capture of the server's sink, if with_server, then lilypads.exe.
  void start(bool with_server) {
    EnvironmentChanges environment = wine_environment(prefix_dir_);
    environment.emplace_back("DISPLAY", display_.name());
    if (with_server) {
      if (!SoundServer::installed())
        GTEST_SKIP() << "PulseAudio (with parec and pactl) is not installed";
      server_ = std::make_unique<SoundServer>(dir_.path());
      ASSERT_TRUE(server_->ready())
          << "the sound server did not start; see " << server_->log_path();
      capture_ = std::make_unique<SinkCapture>(*server_, dir_.file("captured.raw"),
                                               dir_.file("parec.log"));
      ASSERT_TRUE(capture_->started());
      const EnvironmentChanges& client = server_->program_environment();
      environment.insert(environment.end(), client.begin(), client.end());
    } else {
      // No server where PulseAudio's clients look, and Wine's ALSA driver (which finds no card
      // here either, and says so) out of the way: Windows with no sound device.
      environment.emplace_back("PULSE_SERVER", "unix:" + dir_.file("no-server"));
      for (auto& [name, value] : environment) {
        if (name == "WINEDLLOVERRIDES") value = *value + ";winealsa.drv=d";
      }
    }
    process_ = std::make_unique<Process>(std::vector<std::string>{wine, windows_program},
                                         environment, dir_.file("stdout"), dir_.file("stderr"));
    ASSERT_TRUE(process_->started());
  }

  // Waits for the window's first picture (anything but black); when it came, in seconds since
  // the start.
  std::optional<double> wait_for_first_picture() {
    while (process_->seconds_since_start() < window_timeout_seconds && process_->running()) {
      const auto shot = screenshot_window(display_.name(), window_name, dir_.file("shot.ppm"));
      if (shot && has_any_colour(*shot)) return process_->seconds_since_start();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::string why_no_picture() {
    const std::optional<Finished> finished = process_->wait_for(0.0);
    return "no picture; lilypads.exe " +
           (finished ? "ended: " + finished->describe() : std::string("still runs")) +
           "; its standard error: \"" + read_file(dir_.file("stderr")) + "\"";
  }

  void sleep_until_since(double seconds) const {
    const double left = seconds - process_->seconds_since_start();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  }

  // The window, photographed in the show's longest still stretch, is the recorder's picture of
  // that moment scaled to the window's view by --png-size, pixel for pixel.
  void expect_window_is_recorders_picture(double first_picture_s) {
    const double at_s = (moments_.stable_from_s + moments_.stable_to_s) / 2.0;
    sleep_until_since(first_picture_s + at_s);
    const auto shot = screenshot_window(display_.name(), window_name, dir_.file("shot.ppm"));
    ASSERT_TRUE(shot) << "the window has gone";
    RecordProperty("window_size", std::to_string(shot->width) + "x" + std::to_string(shot->height));
    const ViewArea area = view_area(shot->width, shot->height);
    const std::string png = dir_.file("recorded-view.png");
    ASSERT_EQ(
        run_shell("'" + linux_recorder + "' --png '" + png + "' --at " + std::to_string(at_s) +
                  " --png-size " + std::to_string(area.width) + "x" + std::to_string(area.height)),
        0);
    const auto recorded = read_image(png, dir_.file("recorded-view.ppm"));
    ASSERT_TRUE(recorded);
    const ViewComparison comparison = compare_view_exactly(*shot, *recorded);
    EXPECT_EQ(comparison.mismatches, 0)
        << comparison.first_mismatch << "; " << comparison.mismatches << " pixels differ; see "
        << dir_.file("exact.ppm");
    EXPECT_EQ(comparison.checked, recorded->width * recorded->height);
    if (comparison.mismatches > 0) {
      write_ppm(dir_.file("actual.ppm"), *shot);
      write_ppm(dir_.file("exact.ppm"), comparison.diff);
    }
  }

  // After whatever ends the show was done at asked_at_s (seconds since the start): the program
  // lets go of its sound within a second, then exits with status 0. Its window goes last, and
  // Wine hides a window by asking the window manager and waiting up to two seconds for it to
  // confirm ("wait_for_withdrawn_state ... wait timed out" in its trace): on the test's X server
  // there is none, so the exit is held to that wait and a second more.
  void expect_prompt_end(double asked_at_s) {
    const auto stream_gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_->playing_streams() != 0 && std::chrono::steady_clock::now() < stream_gone_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double stream_gone_s = process_->seconds_since_start() - asked_at_s;
    EXPECT_EQ(server_->playing_streams(), 0) << "the sound outlived the end";
    RecordProperty("sound_closed_after_ms", std::to_string(stream_gone_s * 1000.0));
    EXPECT_LT(stream_gone_s, 1.0) << "the show did not end at once";
    const auto finished = process_->wait_for(10.0);
    ASSERT_TRUE(finished) << "still running";
    EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
    RecordProperty("exited_after_ms",
                   std::to_string((finished->wall_seconds - asked_at_s) * 1000.0));
    EXPECT_LT(finished->wall_seconds - asked_at_s, wine_window_withdraw_wait_s + 1.0);
    EXPECT_EQ(read_file(dir_.file("stderr")), "");
  }

  std::string prefix_dir_;  // the copy of the shared prefix
  VirtualDisplay display_{desktop_width, desktop_height};
  ShowMoments moments_;
  std::unique_ptr<SoundServer> server_;
  // Declared after the server, so that they end before it.
  std::unique_ptr<SinkCapture> capture_;
  std::unique_ptr<Process> process_;
};

// The whole show with its sound on the sink: the window shows the recorder's picture, the sink
// hears the recorder's sound, and the program ends by itself with status 0 at the show's pace.
// The Linux program plays the same show meanwhile (on a display of its own, its sound to a file),
// so the two programs' CPU is measured on the same machine at the same moment.
TEST_F(WindowsShow, PlaysTheWholeShowWithTheRecordersPictureAndSound) {
  const std::vector<std::int16_t> recorded = recorded_sound(linux_recorder, dir_, rate_hz);
  ASSERT_FALSE(recorded.empty()) << "the recorder's WAV";
  const double show_seconds = static_cast<double>(recorded.size()) / rate_hz;
  VirtualDisplay linux_display(desktop_width, desktop_height);
  ASSERT_TRUE(linux_display.ready()) << "Xvfb did not start";

  ASSERT_NO_FATAL_FAILURE(start(true));
  if (IsSkipped()) return;
  EnvironmentChanges linux_environment = clean_environment();
  linux_environment.emplace_back("DISPLAY", linux_display.name());
  linux_environment.emplace_back("SDL_AUDIODRIVER", "disk");
  linux_environment.emplace_back("SDL_DISKAUDIOFILE", dir_.file("linux.raw"));
  Process linux_process({linux_program}, linux_environment, dir_.file("linux.out"),
                        dir_.file("linux.err"));
  ASSERT_TRUE(linux_process.started());

  const auto first_picture_s = wait_for_first_picture();
  ASSERT_TRUE(first_picture_s) << why_no_picture();
  RecordProperty("first_picture_ms", std::to_string(*first_picture_s * 1000.0));
  std::printf("lilypads.exe under Wine: first picture %.0f ms after the start\n",
              *first_picture_s * 1000.0);
  ASSERT_NO_FATAL_FAILURE(expect_window_is_recorders_picture(*first_picture_s));

  const auto finished = process_->wait_for(show_seconds * 1.5 + 30.0);
  ASSERT_TRUE(finished) << "still running long after the show";
  const auto linux_finished = linux_process.wait_for(30.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  capture_->stop();
  EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
  EXPECT_EQ(read_file(dir_.file("stderr")), "");
  EXPECT_GT(finished->wall_seconds, show_seconds * 0.9);
  EXPECT_LT(finished->wall_seconds, show_seconds * 1.2 + 10.0);
  ASSERT_TRUE(linux_finished) << "the Linux program still runs";
  const double windows_share = finished->cpu_seconds / finished->wall_seconds;
  const double linux_share = linux_finished->cpu_seconds / linux_finished->wall_seconds;
  RecordProperty("cpu_share_percent", std::to_string(100.0 * windows_share));
  RecordProperty("linux_cpu_share_percent", std::to_string(100.0 * linux_share));
  std::printf(
      "whole show: lilypads.exe under Wine %.2f s, CPU %.2f s (%.2f%% of one core), peak memory "
      "%.1f MiB; the Linux program %.2f s, CPU %.2f s (%.2f%%), peak memory %.1f MiB\n",
      finished->wall_seconds, finished->cpu_seconds, 100.0 * windows_share,
      static_cast<double>(finished->max_rss_kib) / 1024.0, linux_finished->wall_seconds,
      linux_finished->cpu_seconds, 100.0 * linux_share,
      static_cast<double>(linux_finished->max_rss_kib) / 1024.0);

  const std::vector<std::int16_t> captured = read_raw_samples(dir_.file("captured.raw"));
  const HeardSound heard = compare_heard_sound(recorded, captured);
  ASSERT_TRUE(heard.aligned) << "the sink never heard the middle of the show as recorded";
  ASSERT_GE(heard.joined_at, 0) << "the sink never heard a second of the recording in step";
  const double joined_s = static_cast<double>(heard.joined_at - first_sound(recorded)) / rate_hz;
  RecordProperty("sound_joined_after_ms", std::to_string(joined_s * 1000.0));
  std::printf(
      "sound: in step from %.0f ms into the performance on; %d dropouts; %td samples "
      "a step or two off; %d slips, the longest %td samples\n",
      joined_s * 1000.0, heard.dropouts, heard.rounded, heard.slips, heard.longest_slip);
  EXPECT_LT(joined_s, max_sound_join_s) << "the sound joined the show too late";
  EXPECT_EQ(heard.mismatches, 0) << "first at recorded sample " << heard.first_mismatch << " ("
                                 << static_cast<double>(heard.first_mismatch) / rate_hz << " s)";
  EXPECT_LE(heard.dropouts, dropouts_allowed) << "the sink missed the program's samples too often";
  EXPECT_LE(heard.slips, slips_allowed) << "the sound slipped too often";
  EXPECT_TRUE(heard.to_the_end) << "the sink heard the performance stop short";
}

// A key during the show ends nothing, F11 and Alt+Enter switch to full screen and back; a key
// in the final pause ends the show at once, with status 0.
TEST_F(WindowsShow, FullScreenKeysWorkAndAKeyInTheFinalPauseEndsItWithStatus0) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  if (IsSkipped()) return;
  const auto first_picture_s = wait_for_first_picture();
  ASSERT_TRUE(first_picture_s) << why_no_picture();
  ASSERT_TRUE(focus_window(display_.name(), window_name));
  const auto window_size = [&]() -> std::pair<int, int> {
    const auto shot = screenshot_window(display_.name(), window_name, dir_.file("shot.ppm"));
    return shot ? std::pair{shot->width, shot->height} : std::pair{0, 0};
  };
  const std::pair<int, int> windowed = window_size();
  EXPECT_EQ(windowed, (std::pair{960, 720})) << "three times 320 x 240 on a 1280 x 1024 desktop";

  struct Step {
    const char* keysym;
    bool alt;
    std::pair<int, int> size_after;
  };
  const Step steps[] = {{"space", false, windowed},
                        {"F11", false, {desktop_width, desktop_height}},
                        {"Return", true, windowed},
                        {"Return", true, {desktop_width, desktop_height}},
                        {"F11", false, windowed}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.alt ? "Alt+" : "") + step.keysym);
    ASSERT_TRUE(send_key(display_.name(), window_name, step.keysym, step.alt));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (window_size() != step.size_after && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(window_size(), step.size_after);
  }
  ASSERT_TRUE(process_->running()) << "a key before the final pause ended the show";

  const double key_at_s = *first_picture_s + moments_.pause_start_s + 1.0;
  sleep_until_since(key_at_s);
  ASSERT_TRUE(process_->running()) << "ended before the final pause";
  ASSERT_TRUE(send_key(display_.name(), window_name, "space", false));
  const double pause_left_s = moments_.pause_end_s - moments_.pause_start_s - 1.0;
  ASSERT_GT(pause_left_s, 1.0);
  ASSERT_NO_FATAL_FAILURE(expect_prompt_end(key_at_s));
}

// Closing the window ends the show at once with status 0, as its own end does. The window
// carries an icon for the desktop to show: the singer (Wine scales the program's down to the
// desktop's size), not Wine's own.
TEST_F(WindowsShow, ClosingTheWindowEndsItAtOnceWithStatus0) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  if (IsSkipped()) return;
  const auto first_picture_s = wait_for_first_picture();
  ASSERT_TRUE(first_picture_s) << why_no_picture();

  const std::vector<std::uint32_t> argb = window_icon(display_.name(), window_name);
  ASSERT_GE(argb.size(), 2U) << "the window carries an icon";
  const std::uint32_t side = argb[0];
  ASSERT_EQ(argb.size(), 2U + std::size_t{side} * side);
  // Down the middle: the sky at the top, then the singer's head and body, mostly light green.
  int singer_green = 0;
  for (std::uint32_t y = 0; y < side; ++y) {
    if ((argb[2 + y * side + side / 2] & 0xFFFFFFU) == 0x55FF55U) ++singer_green;
  }
  EXPECT_GT(singer_green, static_cast<int>(side) / 3) << "the window's icon is not the singer";

  sleep_until_since(*first_picture_s + 2.0);
  const double asked_at = process_->seconds_since_start();
  ASSERT_TRUE(close_window(display_.name(), window_name));
  ASSERT_NO_FATAL_FAILURE(expect_prompt_end(asked_at));
}

// On a machine without a sound device the show plays to its end all the same, silently, at its
// own pace, showing the recorder's picture, and ends with status 0.
TEST_F(WindowsShow, WithoutASoundDevicePlaysSilentlyToTheEnd) {
  const double show_seconds = moments_.pause_end_s;
  ASSERT_NO_FATAL_FAILURE(start(false));
  const auto first_picture_s = wait_for_first_picture();
  ASSERT_TRUE(first_picture_s) << why_no_picture();
  ASSERT_NO_FATAL_FAILURE(expect_window_is_recorders_picture(*first_picture_s));
  const auto finished = process_->wait_for(show_seconds * 1.5 + 30.0);
  ASSERT_TRUE(finished) << "still running long after the show";
  EXPECT_TRUE(finished->exited_with(0)) << finished->describe();
  EXPECT_GT(finished->wall_seconds, show_seconds * 0.9);
  EXPECT_LT(finished->wall_seconds, show_seconds * 1.2 + 10.0);
  // Nothing, or the one line that says the sound will join, in Windows' text mode: Wine 8 has
  // no device to open without a sound server, while Wine 10 opens one that plays to nowhere.
  const std::string err = read_file(dir_.file("stderr"));
  if (!err.empty()) {
    EXPECT_EQ(err,
              "lilypads: no sound device: the show plays on, and its sound joins it when a device "
              "appears\r\n");
  }
}

// The comparison of heard sound itself, on made-up sound: it passes the recording heard whole
// or joined late, counts a short dropout and a slip, and catches a longer wrong stretch, a move
// further than a slip, a cut end and sound that is not the recording.
TEST(HeardSoundComparison, PassesTheRecordingAndCatchesFaults) {
  constexpr std::size_t length = 6 * rate_hz;
  constexpr std::size_t leading_silence = 1000;
  std::vector<std::int16_t> recorded(length, 0);
  std::uint32_t state = 12345;
  for (std::size_t i = leading_silence; i < length; ++i) {
    state = state * 1664525U + 1013904223U;
    recorded[i] = static_cast<std::int16_t>(static_cast<int>(state >> 20) - 2048);
  }
  const auto heard_from = [&](std::ptrdiff_t from, std::ptrdiff_t padding) {
    // Sized once and copied into: g++ 14 takes the equivalent insert for a read past the
    // padding's end (a false -Warray-bounds).
    std::vector<std::int16_t> captured(
        static_cast<std::size_t>(padding) + recorded.size() - static_cast<std::size_t>(from), 0);
    std::copy(recorded.begin() + from, recorded.end(), captured.begin() + padding);
    return captured;
  };
  const auto wrong_stretch = [&](std::size_t from, std::size_t count) {
    std::vector<std::int16_t> captured = heard_from(0, 300);
    for (std::size_t i = 0; i < count; ++i)
      captured[300 + from + i] = static_cast<std::int16_t>(captured[300 + from + i] ^ 0x100);
    return captured;
  };
  struct Case {
    const char* name;
    std::vector<std::int16_t> captured;
    bool aligned;
    std::ptrdiff_t joined_at;
    std::ptrdiff_t mismatches;
    int dropouts;
    bool to_the_end;
    int slips = 0;
  };
  // The whole recording, every other sound sample from from on moved by step, as a mixer's
  // rounding moves it (by up to two) or a fault would (by more).
  const auto moved_by = [&](int step, std::size_t from) {
    std::vector<std::int16_t> captured = heard_from(0, 300);
    for (std::size_t i = 300 + from; i < captured.size(); i += 2) {
      if (captured[i] != 0 && captured[i] < 30000)
        captured[i] = static_cast<std::int16_t>(captured[i] + step);
    }
    return captured;
  };
  // The whole recording, with count samples at 4.5 s dropped (count < 0: repeated), as a mixer
  // keeping its clock to the server's slips.
  const auto slipped_by = [&](std::ptrdiff_t count) {
    std::vector<std::int16_t> captured = heard_from(0, 300);
    const auto at = captured.begin() + 300 + 9 * rate_hz / 2;
    if (count > 0) {
      captured.erase(at, at + count);
    } else {
      const std::vector<std::int16_t> again(at + count, at);
      captured.insert(at, again.begin(), again.end());
    }
    return captured;
  };
  std::vector<std::int16_t> cut = heard_from(0, 300);
  cut.resize(cut.size() - 100);
  std::vector<std::int16_t> noise(length);
  for (std::int16_t& sample : noise) {
    state = state * 1664525U + 1013904223U;
    sample = static_cast<std::int16_t>(state >> 16);
  }
  const Case cases[] = {
      {"whole", heard_from(0, 300), true, leading_silence, 0, 0, true},
      {"joined a second in", heard_from(rate_hz, 0), true, rate_hz, 0, 0, true},
      {"a dropout of 500 samples", wrong_stretch(3 * rate_hz, 500), true, leading_silence, 0, 1,
       true},
      {"2000 samples wrong", wrong_stretch(3 * rate_hz, 2000), true, leading_silence, 2000, 0,
       true},
      {"cut short", cut, true, leading_silence, 100, 0, false},
      {"rounded as Wine 10 rounds", moved_by(mixer_rounding, 0), true, leading_silence, 0, 0, true},
      {"a step more off from 5 s", moved_by(mixer_rounding + 1, 5 * rate_hz), true, leading_silence,
       static_cast<std::ptrdiff_t>(length - 5 * rate_hz), 0, true},
      {"not the recording", noise, false, -1, 0, 0, false},
      {"26 samples slipped out", slipped_by(26), true, leading_silence, 0, 0, true, 1},
      {"26 samples heard twice", slipped_by(-26), true, leading_silence, 0, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeardSound heard = compare_heard_sound(recorded, c.captured);
    EXPECT_EQ(heard.aligned, c.aligned);
    EXPECT_EQ(heard.joined_at, c.joined_at);
    EXPECT_EQ(heard.mismatches, c.mismatches);
    EXPECT_EQ(heard.dropouts, c.dropouts);
    EXPECT_EQ(heard.to_the_end, c.to_the_end);
    EXPECT_EQ(heard.slips, c.slips);
  }
  // A move further than a slip's is the rest of the show heard out of place.
  const HeardSound too_far = compare_heard_sound(recorded, slipped_by(100));
  EXPECT_EQ(too_far.slips, 0);
  EXPECT_GT(too_far.mismatches, rate_hz);
}

}  // namespace
}  // namespace lilypads::desktop_test
