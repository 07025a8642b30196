// Files the tests make: one temporary directory per use, and reading a file back.
#pragma once

#include <cstdlib>
#include <string>

namespace lilypads::testing {

// A fresh directory of its own under $TMPDIR (or /tmp), removed with everything in it when the
// object goes, unless keep() was called while LILYPADS_KEEP_TEST_DIRS is set (to look at what a
// failing test left; otherwise a failing run leaves nothing behind either). It never falls back
// to a shared directory: when none can be made, construction throws, and the test fails.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  void keep() { keep_ = std::getenv("LILYPADS_KEEP_TEST_DIRS") != nullptr; }

 private:
  std::string path_;
  bool keep_ = false;
};

// A whole file's bytes; empty if it cannot be read.
std::string read_file(const std::string& path);

}  // namespace lilypads::testing
