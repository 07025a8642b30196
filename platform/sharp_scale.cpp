#include "platform/sharp_scale.h"

#include <vector>

#include "platform/host/desktop_view.h"

namespace lilypads {

struct ScaledPicture::Impl {
  PixelFormat format;
  desktop::ScaledPicture picture;
  std::vector<std::uint32_t> converted;
};

namespace {

std::uint32_t rgba_bytes_of_argb(std::uint32_t argb) {
  const std::uint32_t a = argb >> 24 & 0xFFu, r = argb >> 16 & 0xFFu, g = argb >> 8 & 0xFFu,
                      b = argb & 0xFFu;
  return r | g << 8 | b << 16 | a << 24;
}

}  // namespace

PixelRect letterbox_4_3(int output_width, int output_height) {
  const desktop::PixelRect r = desktop::layout_view(output_width, output_height).picture;
  return {r.x, r.y, r.width, r.height};
}

ScaledPicture::ScaledPicture(PixelFormat format) : impl_(new Impl{format, {}, {}}) {}
ScaledPicture::~ScaledPicture() {
  delete impl_;
}

void ScaledPicture::resize(int width, int height) {
  const desktop::ViewLayout layout = desktop::layout_view(width, height);
  impl_->picture.resize(width, height, layout.prescale_x, layout.prescale_y);
  impl_->converted.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

PixelRect ScaledPicture::update(const Framebuffer& pixels) {
  const desktop::PixelRect r = impl_->picture.update(pixels);
  if (impl_->format == PixelFormat::rgba_bytes) {
    const std::uint32_t* argb = impl_->picture.argb();
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
        const auto i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width()) +
                       static_cast<std::size_t>(x);
        impl_->converted[i] = rgba_bytes_of_argb(argb[i]);
      }
    }
  }
  return {r.x, r.y, r.width, r.height};
}

int ScaledPicture::width() const {
  return impl_->picture.width();
}
int ScaledPicture::height() const {
  return impl_->picture.height();
}
const std::uint32_t* ScaledPicture::pixels() const {
  return impl_->format == PixelFormat::rgba_bytes ? impl_->converted.data() : impl_->picture.argb();
}

}  // namespace lilypads
