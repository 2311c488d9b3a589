#include "commands/asset_thumbnail.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/area_resize.hpp"
#include "image/png_encode.hpp"

namespace qv::commands {

std::pair<std::uint32_t, std::uint32_t> thumbnail_fit(std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
  const double L = std::max<std::uint32_t>(limit, 1);
  if (w <= L && h <= L) return {w, h};
  const auto at_least_one = [](double v) { return std::max<std::uint32_t>(1, std::uint32_t(std::round(v))); };
  // The box first, then the picture's own proportion inside it: the two can differ by a pixel.
  const double bw = w >= h ? L : at_least_one(L / h * w);
  const double bh = w >= h ? at_least_one(L / w * h) : L;
  const double r = std::min(bw / w, bh / h);
  return {at_least_one(w * r), at_least_one(h * r)};
}

Result<Bytes> encode_thumbnail_png(const AssetImage& image, std::uint32_t w, std::uint32_t h) {
  Bytes rgba;
  if (w == image.width && h == image.height) {
    rgba = image.pixels;
  } else {
    const Bytes rgb = image::area_resize_rgba_to_rgb(image.pixels, image.width, image.height, w, h);
    rgba.assign(std::size_t(w) * h * 4, 255);
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
  }
  Bytes png;
  auto written = image::write_png_rgba8(rgba, w, h, 6, {}, [&](const std::uint8_t* d, std::size_t n) -> Status<> {
    png.insert(png.end(), d, d + n);
    return ok_unit;
  });
  if (!written.ok()) return Err{"encode thumbnail PNG: " + written.error()};
  return png;
}

}  // namespace qv::commands
