// Shared helpers of the test suites.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/virtual/virtual_host.h"
#include "platform/screen.h"
#include "platform/screen_log.h"
#include "tests/support/temp_dir.h"

namespace lilypads::testing {

// A point for a call inside a lambda of a table of cases. Written as a call rather than a braced
// list, such a short lambda stays on one line under clang-format 14 as under 19.
constexpr ScreenPoint point(int x, int y) {
  return {x, y};
}

// How many pixels of each colour index a picture holds.
std::array<int, 16> colour_counts(const Framebuffer& pixels);

std::uint8_t pixel(const Framebuffer& pixels, int x, int y);

// The size of the side-connected region of one colour that holds the seed pixel.
int region_size(const Framebuffer& pixels, ScreenPoint seed);

// The screen as it stood from clock on, until the next shot.
struct ScreenShot {
  std::int64_t clock = 0;
  Framebuffer pixels{};
};
// Every screen a log shows, whole, each with the clock it stands from, in order.
std::vector<ScreenShot> screen_shots(const ScreenLog& log);

// Runs body on the virtual-clock host and returns the last picture it left.
Framebuffer draw(const std::function<void()>& body);

// Reads an indexed PNG of palette indices (as the recorder writes them). nullopt if unreadable.
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;
};
std::optional<IndexedImage> read_indexed_png(const std::string& path);

// The whole show, recorded once for the whole test program.
const virtual_host::Run& whole_show();

}  // namespace lilypads::testing
