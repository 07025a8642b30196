/*
 * Measures 16-colour framebuffers, rebuilds whole screens from a log of changes, and loads palette
 * PNGs as plain indices that can be compared with them. Drawing code runs on the virtual host:
 * draw keeps just the last picture of its run, while whole_show keeps a complete run for the life
 * of the process.
 */
#include "tests/support/support.h"

#include <png.h>

#include <cstdio>
#include <deque>

#include "app/record/recorder.h"

namespace lilypads::testing {

std::array<int, 16> colour_counts(const Framebuffer& pixels) {
  std::array<int, 16> counts{};
  for (const std::uint8_t p : pixels)
    ++counts.at(p);
  return counts;
}

std::uint8_t pixel(const Framebuffer& pixels, int x, int y) {
  return pixels.at(static_cast<std::size_t>(y * screen_width + x));
}

int region_size(const Framebuffer& pixels, ScreenPoint seed) {
  const std::uint8_t colour = pixel(pixels, seed.x, seed.y);
  std::vector<bool> seen(pixels.size(), false);
  std::deque<ScreenPoint> todo{seed};
  // A pixel is marked when queued, not when taken out, so two neighbours cannot queue it twice and
  // inflate the size.
  seen[static_cast<std::size_t>(seed.y * screen_width + seed.x)] = true;
  int size = 0;
  while (!todo.empty()) {
    const ScreenPoint p = todo.front();
    todo.pop_front();
    ++size;
    for (const ScreenPoint d : {ScreenPoint{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const ScreenPoint q{p.x + d.x, p.y + d.y};
      // The bounds come first because x = -1 would otherwise index the last pixel of the row
      // above.
      if (q.x < 0 || q.y < 0 || q.x >= screen_width || q.y >= screen_height) continue;
      const auto index = static_cast<std::size_t>(q.y * screen_width + q.x);
      if (seen[index] || pixels[index] != colour) continue;
      seen[index] = true;
      todo.push_back(q);
    }
  }
  return size;
}

std::vector<ScreenShot> screen_shots(const ScreenLog& log) {
  std::vector<ScreenShot> shots;
  ScreenPlayer player;
  for (const ScreenChange& change : log.changes) {
    play_screen_to(player, log, change.clock);
    // Changes at one clock leave a single shot: clocks 5, 5, 9 give two shots, the later 5
    // replacing the earlier.
    if (!shots.empty() && shots.back().clock == change.clock) shots.pop_back();
    shots.push_back({change.clock, player.shown});
  }
  return shots;
}

Framebuffer draw(const std::function<void()>& body) {
  const virtual_host::Run recording = virtual_host::run(body);
  return recording.screens.latest;
}

std::optional<IndexedImage> read_indexed_png(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  IndexedImage image;
  // libpng reports errors by jumping back here, as does the palette check below, so this branch
  // releases everything for them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return std::nullopt;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) longjmp(png_jmpbuf(png), 1);
  // Widens 1, 2 or 4-bit indices to a byte each, so a row fills exactly width bytes.
  png_set_packing(png);
  png_read_update_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.indices.resize(static_cast<std::size_t>(image.width * image.height));
  for (int y = 0; y < image.height; ++y) {
    png_read_row(png, image.indices.data() + static_cast<std::size_t>(y * image.width), nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return image;
}

const virtual_host::Run& whole_show() {
  static const virtual_host::Run run = record_show();
  return run;
}

}  // namespace lilypads::testing
