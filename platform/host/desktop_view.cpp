#include "platform/host/desktop_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/palette.h"

namespace lilypads::desktop {

namespace {

// The window opens at no more than this share of the desktop's usable area, so its frame and
// the desktop's panels stay in view.
constexpr int start_share_numerator = 9;
constexpr int start_share_denominator = 10;

constexpr std::uint32_t opaque_alpha = 0xFF00'0000u;

int ceil_div(int a, int b) {
  return (a + b - 1) / b;
}

// Mixes two 0xAARRGGBB colours channel by channel, b weighing weight out of blend_weight_one,
// rounded to nearest; equal colours stay exactly as they are.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, int weight) {
  if (weight == 0 || a == b) return a;
  std::uint32_t mixed = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto channel_a = static_cast<int>((a >> shift) & 0xFFu);
    const auto channel_b = static_cast<int>((b >> shift) & 0xFFu);
    const int channel =
        (channel_a * (blend_weight_one - weight) + channel_b * weight + blend_weight_one / 2) /
        blend_weight_one;
    mixed |= static_cast<std::uint32_t>(channel) << shift;
  }
  return mixed;
}

// The output pixels whose taps reach screen pixels first..last: {from, to}, or {-1, -1}.
std::pair<int, int> output_reach(const std::vector<AxisTap>& taps, int first, int last) {
  int from = -1;
  int to = -1;
  for (int o = 0; o < static_cast<int>(taps.size()); ++o) {
    const AxisTap& tap = taps[static_cast<std::size_t>(o)];
    if (tap.second >= first && tap.first <= last) {
      if (from < 0) from = o;
      to = o;
    }
  }
  return {from, to};
}

}  // namespace

ViewLayout layout_view(int output_width, int output_height) {
  ViewLayout layout;
  PixelRect& picture = layout.picture;
  if (output_width * view_aspect_height >= output_height * view_aspect_width) {
    // Wider than 4:3: full height, bars left and right; width rounded to the nearest pixel.
    picture.height = output_height;
    picture.width =
        (output_height * view_aspect_width * 2 + view_aspect_height) / (2 * view_aspect_height);
  } else {
    picture.width = output_width;
    picture.height =
        (output_width * view_aspect_height * 2 + view_aspect_width) / (2 * view_aspect_width);
  }
  picture.width = std::clamp(picture.width, 1, std::max(1, output_width));
  picture.height = std::clamp(picture.height, 1, std::max(1, output_height));
  picture.x = (output_width - picture.width) / 2;
  picture.y = (output_height - picture.height) / 2;
  layout.prescale_x = std::max(1, ceil_div(picture.width, screen_width));
  layout.prescale_y = std::max(1, ceil_div(picture.height, screen_height));
  return layout;
}

WindowSize start_window_size(int usable_width, int usable_height) {
  const int room_width = usable_width * start_share_numerator / start_share_denominator;
  const int room_height = usable_height * start_share_numerator / start_share_denominator;
  const int multiple =
      std::max(1, std::min(room_width / natural_view_width, room_height / natural_view_height));
  return {natural_view_width * multiple, natural_view_height * multiple};
}

std::uint32_t argb_of_colour(std::uint8_t colour) {
  const Rgb rgb = palette_rgb[colour & 0x0F];
  return opaque_alpha | std::uint32_t{rgb.r} << 16 | std::uint32_t{rgb.g} << 8 | rgb.b;
}

std::vector<AxisTap> sharp_bilinear_taps(int screen_size, int prescale, int output_size) {
  std::vector<AxisTap> taps(static_cast<std::size_t>(std::max(0, output_size)));
  const int prescaled_size = screen_size * prescale;
  for (int o = 0; o < output_size; ++o) {
    // The output pixel's centre in prescaled texels, counted from the first texel's centre.
    const double position = (o + 0.5) * prescaled_size / output_size - 0.5;
    const double clamped = std::clamp(position, 0.0, static_cast<double>(prescaled_size - 1));
    const int texel = static_cast<int>(clamped);
    const int next_texel = std::min(texel + 1, prescaled_size - 1);
    AxisTap& tap = taps[static_cast<std::size_t>(o)];
    tap.first = texel / prescale;
    tap.second = next_texel / prescale;
    tap.weight = static_cast<int>(std::lround((clamped - texel) * blend_weight_one));
    if (tap.weight == blend_weight_one) tap.first = tap.second;
    if (tap.first == tap.second || tap.weight == 0 || tap.weight == blend_weight_one) {
      tap.second = tap.first;
      tap.weight = 0;
    }
  }
  return taps;
}

void ScaledPicture::resize(int width, int height, int prescale_x, int prescale_y) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  taps_x_ = sharp_bilinear_taps(screen_width, prescale_x, width_);
  taps_y_ = sharp_bilinear_taps(screen_height, prescale_y, height_);
  argb_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
  drawn_ = false;
}

PixelRect ScaledPicture::update(const Framebuffer& pixels) {
  if (width_ == 0 || height_ == 0) {
    screen_ = pixels;
    return {};
  }
  if (!drawn_) {
    screen_ = pixels;
    drawn_ = true;
    const PixelRect whole{0, 0, width_, height_};
    draw(whole);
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
  screen_ = pixels;
  const auto [from_x, to_x] = output_reach(taps_x_, first_x, last_x);
  const auto [from_y, to_y] = output_reach(taps_y_, first_y, last_y);
  if (from_x < 0 || from_y < 0) return {};
  const PixelRect area{from_x, from_y, to_x - from_x + 1, to_y - from_y + 1};
  draw(area);
  return area;
}

void ScaledPicture::draw(PixelRect area) {
  std::array<std::uint32_t, palette_rgb.size()> lookup{};
  for (std::size_t i = 0; i < lookup.size(); ++i)
    lookup[i] = argb_of_colour(static_cast<std::uint8_t>(i));
  const auto colour_at = [&](int x, int y) {
    return lookup[screen_[static_cast<std::size_t>(y * screen_width + x)] & 0x0F];
  };
  for (int y = area.y; y < area.y + area.height; ++y) {
    const AxisTap& down = taps_y_[static_cast<std::size_t>(y)];
    std::uint32_t* out = &argb_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                static_cast<std::size_t>(area.x)];
    for (int x = area.x; x < area.x + area.width; ++x) {
      const AxisTap& across = taps_x_[static_cast<std::size_t>(x)];
      const std::uint32_t top = mix(colour_at(across.first, down.first),
                                    colour_at(across.second, down.first), across.weight);
      *out++ = down.weight == 0 ? top
                                : mix(top,
                                      mix(colour_at(across.first, down.second),
                                          colour_at(across.second, down.second), across.weight),
                                      down.weight);
    }
  }
}

}  // namespace lilypads::desktop
