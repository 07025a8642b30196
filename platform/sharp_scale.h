// The one scaler: the screen drawn "sharp bilinear" (nearest neighbour to a whole multiple, then
// one linear step) into a picture of any size, for every host and output.
#pragma once

#include <cstdint>

#include "platform/screen.h"

namespace lilypads {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The largest 4:3 rectangle centred in an output of output_width x output_height (>= 1 each).
PixelRect letterbox_4_3(int output_width, int output_height);

// How a colour index is packed into one 32-bit output pixel.
enum class PixelFormat {
  argb8888,   // 0xAARRGGBB in a uint32
  rgba_bytes  // bytes R, G, B, A in memory order (canvas ImageData)
};

// The screen drawn sharp bilinear into a picture of its own size; it keeps the screen it shows
// and redraws only the part that changed.
class ScaledPicture {
 public:
  explicit ScaledPicture(PixelFormat format);
  ~ScaledPicture();
  ScaledPicture(const ScaledPicture&) = delete;
  ScaledPicture& operator=(const ScaledPicture&) = delete;
  // Everything is to be redrawn.
  void resize(int width, int height);
  // The part redrawn; width 0 when nothing changed.
  PixelRect update(const Framebuffer& pixels);
  int width() const;
  int height() const;
  // Row by row, width() a row.
  const std::uint32_t* pixels() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace lilypads
