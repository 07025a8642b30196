/*
 * Turns the palette-indexed screen into 32-bit pixels in two separable steps: each axis gets a
 * list of taps saying which source pixels an output pixel mixes, and draw_area then walks the
 * output applying both lists. Colours are looked up before mixing, so blending works on colour
 * channels and not on palette indices. ScaledPicture keeps its taps and the last screen between
 * calls, so resize must give it a size before update can draw, and later updates redraw only the
 * changed area. scale_screen computes everything afresh and keeps nothing.
 */
#include "platform/sharp_scale.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace lilypads {

namespace {

constexpr std::uint32_t opaque_alpha = 0xFFu;

using ColourLookup = std::array<std::uint32_t, palette_rgb.size()>;

ColourLookup colour_lookup(PixelFormat format) {
  ColourLookup lookup{};
  for (std::size_t i = 0; i < lookup.size(); ++i)
    lookup[i] = pixel_of_colour(static_cast<std::uint8_t>(i), format);
  return lookup;
}

// Mixes two pixels byte by byte, b weighing weight out of blend_weight_one, rounded to nearest
// (halves up); equal pixels stay exactly as they are. Works for either format, since each byte
// is one channel in both.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, int weight) {
  // Most of a picture lies inside source pixels, where the taps carry weight 0, so this exit is
  // the usual path.
  if (weight == 0 || a == b) return a;
  std::uint32_t mixed = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto channel_a = static_cast<int>((a >> shift) & 0xFFu);
    const auto channel_b = static_cast<int>((b >> shift) & 0xFFu);
    // Mixing 0 and 255 at weight 64 gives (0 * 192 + 255 * 64 + 128) / 256 = 64. The result stays
    // within 0..255, so no channel spills into its neighbour when shifted back.
    const int channel =
        (channel_a * (blend_weight_one - weight) + channel_b * weight + blend_weight_one / 2) /
        blend_weight_one;
    mixed |= static_cast<std::uint32_t>(channel) << shift;
  }
  return mixed;
}

// Draws area of a picture out_width wide (out points at its first pixel) from the part of screen
// whose top left is (left, top), along the taps of each axis. The one drawing routine both ways
// of scaling share.
void draw_area(const Framebuffer& screen, int left, int top, const std::vector<AxisTap>& taps_x,
               const std::vector<AxisTap>& taps_y, const ColourLookup& lookup,
               std::uint32_t* picture, int out_width, PixelRect area) {
  // There is no bounds check: left and top plus the largest tap must stay inside the screen.
  const auto colour_at = [&](int x, int y) {
    return lookup[screen[static_cast<std::size_t>((top + y) * screen_width + left + x)] & 0x0F];
  };
  for (int y = area.y; y < area.y + area.height; ++y) {
    // Taps are indexed by position in the whole picture, not within area, so a partial redraw
    // computes the same pixels as a full one.
    const AxisTap& down = taps_y[static_cast<std::size_t>(y)];
    std::uint32_t* out = picture + static_cast<std::ptrdiff_t>(y) * out_width + area.x;
    for (int x = area.x; x < area.x + area.width; ++x) {
      const AxisTap& across = taps_x[static_cast<std::size_t>(x)];
      // Across first, then down. Each mix rounds, so swapping the axes could change the low bits
      // of a blended pixel. The lower row is read only when it has weight.
      const std::uint32_t upper = mix(colour_at(across.first, down.first),
                                      colour_at(across.second, down.first), across.weight);
      *out++ = down.weight == 0 ? upper
                                : mix(upper,
                                      mix(colour_at(across.first, down.second),
                                          colour_at(across.second, down.second), across.weight),
                                      down.weight);
    }
  }
}

// The output pixels whose taps reach source pixels first..last: {from, to}, or {-1, -1}.
std::pair<int, int> output_reach(const std::vector<AxisTap>& taps, int first, int last) {
  int from = -1;
  int to = -1;
  for (int o = 0; o < static_cast<int>(taps.size()); ++o) {
    const AxisTap& tap = taps[static_cast<std::size_t>(o)];
    // A tap's first never exceeds its second, so this is an interval overlap test. Both rise along
    // the axis, which makes the matching outputs one unbroken run.
    if (tap.second >= first && tap.first <= last) {
      if (from < 0) from = o;
      to = o;
    }
  }
  return {from, to};
}

}  // namespace

PixelRect letterbox_4_3(int output_width, int output_height) {
  PixelRect picture;
  // Cross-multiplied to compare the ratios without division. An output of 1000 x 600 gives 3000 >=
  // 2400, so the picture is 800 x 600 with x = 100.
  if (output_width * display_aspect_height >= output_height * display_aspect_width) {
    // Wider than 4:3: full height, bars left and right; width rounded to the nearest pixel.
    picture.height = output_height;
    picture.width = (output_height * display_aspect_width * 2 + display_aspect_height) /
                    (2 * display_aspect_height);
  } else {
    picture.width = output_width;
    picture.height = (output_width * display_aspect_height * 2 + display_aspect_width) /
                     (2 * display_aspect_width);
  }
  // The inner max keeps the clamp's upper bound from falling below its lower bound, which
  // std::clamp requires.
  picture.width = std::clamp(picture.width, 1, std::max(1, output_width));
  picture.height = std::clamp(picture.height, 1, std::max(1, output_height));
  picture.x = (output_width - picture.width) / 2;
  picture.y = (output_height - picture.height) / 2;
  return picture;
}

std::uint32_t pixel_of_colour(std::uint8_t colour, PixelFormat format) {
  const Rgb rgb = palette_rgb[colour & 0x0F];
  if (format == PixelFormat::argb8888) {
    return opaque_alpha << 24 | std::uint32_t{rgb.r} << 16 | std::uint32_t{rgb.g} << 8 | rgb.b;
  }
  // memcpy rather than std::bit_cast, which emscripten's C++ library lacks.
  const std::array<std::uint8_t, 4> bytes{rgb.r, rgb.g, rgb.b,
                                          static_cast<std::uint8_t>(opaque_alpha)};
  // Copying the bytes fixes their order in memory, so the integer's value depends on the host's
  // byte order, unlike the shifted form above.
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, bytes.data(), sizeof pixel);
  return pixel;
}

Rgb rgb_of_pixel(std::uint32_t pixel, PixelFormat format) {
  if (format == PixelFormat::argb8888) {
    return {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
            static_cast<std::uint8_t>(pixel)};
  }
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &pixel, sizeof pixel);
  return {bytes[0], bytes[1], bytes[2]};
}

int sharp_bilinear_prescale(int source_size, int output_size) {
  if (source_size <= 0) return 1;
  // Division rounding up: 200 to 480 gives 679 / 200 = 3. The floor of 1 covers an output size of
  // 0 and keeps the result usable as a divisor.
  return std::max(1, (output_size + source_size - 1) / source_size);
}

std::vector<AxisTap> sharp_bilinear_taps(int source_size, int output_size) {
  std::vector<AxisTap> taps(static_cast<std::size_t>(std::max(0, output_size)));
  if (source_size <= 0) return taps;
  const int prescale = sharp_bilinear_prescale(source_size, output_size);
  const std::int64_t prescaled_size = std::int64_t{source_size} * prescale;
  // Output pixel o's centre, in prescaled texels counted from the first texel's centre, is
  // ((2o + 1) * prescaled_size - output_size) / (2 * output_size): kept as that fraction.
  const std::int64_t denominator = 2 * std::int64_t{output_size};
  for (int o = 0; o < output_size; ++o) {
    // For 200 to 480, prescale is 3 and the denominator 960. Output pixel 2 has numerator 5 * 600
    // - 480 = 2520, so texel 2 with remainder 600 and weight 160; texels 2 and 3 belong to source
    // pixels 0 and 1, which therefore blend.
    const std::int64_t numerator = (2 * std::int64_t{o} + 1) * prescaled_size - output_size;
    std::int64_t texel = 0;
    int weight = 0;
    // The prescaled size is at least the output size, so the numerator is never negative; at 0 the
    // centres coincide and no blend is needed.
    if (numerator > 0) {
      texel = numerator / denominator;
      if (texel >= prescaled_size - 1) {
        texel = prescaled_size - 1;  // past the last texel's centre: clamped to it
      } else {
        // The fraction past the texel's centre in 256ths, rounded to nearest (halves up).
        const std::int64_t remainder = numerator % denominator;
        weight =
            static_cast<int>((remainder * blend_weight_one * 2 + denominator) / (2 * denominator));
      }
    }
    const std::int64_t next_texel = std::min(texel + 1, prescaled_size - 1);
    AxisTap& tap = taps[static_cast<std::size_t>(o)];
    tap.first = static_cast<int>(texel / prescale);
    tap.second = static_cast<int>(next_texel / prescale);
    tap.weight = weight;
    // Rounding can lift the weight to the full 256, meaning second alone. Such taps are folded
    // into a single source pixel with weight 0, so mix can return early and output_reach does not
    // count a pixel that contributes nothing.
    if (tap.weight == blend_weight_one) tap.first = tap.second;
    if (tap.first == tap.second || tap.weight == 0 || tap.weight == blend_weight_one) {
      tap.second = tap.first;
      tap.weight = 0;
    }
  }
  return taps;
}

ScaledPicture::ScaledPicture(PixelFormat format) : format_(format) {}

void ScaledPicture::resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  taps_x_ = sharp_bilinear_taps(screen_width, width_);
  taps_y_ = sharp_bilinear_taps(screen_height, height_);
  // May reallocate, so a pointer obtained from pixels() must be fetched again after a resize. The
  // picture holds zeros until the next update.
  pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
  drawn_ = false;
}

PixelRect ScaledPicture::update(const Framebuffer& pixels) {
  // drawn_ stays false here, so the first update after a real size is set still draws everything.
  if (width_ == 0 || height_ == 0) {
    screen_ = pixels;
    return {};
  }
  if (!drawn_) {
    screen_ = pixels;
    drawn_ = true;
    const PixelRect whole{0, 0, width_, height_};
    draw_area(screen_, 0, 0, taps_x_, taps_y_, colour_lookup(format_), pixels_.data(), width_,
              whole);
    return whole;
  }
  // The changed screen pixels' bounding box.
  int first_x = screen_width;
  int last_x = -1;
  int first_y = screen_height;
  int last_y = -1;
  for (int y = 0; y < screen_height; ++y) {
    const auto row = static_cast<std::ptrdiff_t>(y) * screen_width;
    if (std::equal(pixels.begin() + row, pixels.begin() + row + screen_width,
                   screen_.begin() + row)) {
      continue;
    }
    first_y = std::min(first_y, y);
    last_y = y;
    for (int x = 0; x < screen_width; ++x) {
      if (pixels[static_cast<std::size_t>(row + x)] != screen_[static_cast<std::size_t>(row + x)]) {
        first_x = std::min(first_x, x);
        last_x = std::max(last_x, x);
      }
    }
  }
  if (last_y < 0) return {};
  // Stored before drawing, because draw_area reads screen_, and before the early return below, so
  // the next comparison is against the newest screen.
  screen_ = pixels;
  const auto [from_x, to_x] = output_reach(taps_x_, first_x, last_x);
  const auto [from_y, to_y] = output_reach(taps_y_, first_y, last_y);
  // When shrinking, some source pixels feed no output: at 320 to 80, output pixel 0 mixes source
  // pixels 1 and 2, and pixel 0 is unused. A change confined to such pixels redraws nothing.
  if (from_x < 0 || from_y < 0) return {};
  const PixelRect area{from_x, from_y, to_x - from_x + 1, to_y - from_y + 1};
  draw_area(screen_, 0, 0, taps_x_, taps_y_, colour_lookup(format_), pixels_.data(), width_, area);
  return area;
}

std::vector<std::uint32_t> scale_screen(const Framebuffer& pixels, ScreenRect source, int width,
                                        int height, PixelFormat format) {
  width = std::max(0, width);
  height = std::max(0, height);
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height));
  // The taps count from the start of source and end at its last pixel, so neighbouring screen
  // pixels outside it do not bleed into the edges.
  draw_area(pixels, source.left, source.top, sharp_bilinear_taps(source.width, width),
            sharp_bilinear_taps(source.height, height), colour_lookup(format), picture.data(),
            width, {0, 0, width, height});
  return picture;
}

std::vector<Rgb> scale_screen_rgb(const Framebuffer& pixels, ScreenRect source, int width,
                                  int height) {
  // The format must match the one used for unpacking below; rgb_of_pixel then recovers the
  // channels, blended ones included.
  const std::vector<std::uint32_t> picture =
      scale_screen(pixels, source, width, height, PixelFormat::rgba_bytes);
  std::vector<Rgb> rgb(picture.size());
  std::transform(picture.begin(), picture.end(), rgb.begin(),
                 [](std::uint32_t pixel) { return rgb_of_pixel(pixel, PixelFormat::rgba_bytes); });
  return rgb;
}

}  // namespace lilypads
