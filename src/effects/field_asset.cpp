/*
 * Samples an image into a byte mask of the render size by mapping each output pixel centre back to
 * image coordinates and blending the four texels around it. The fit sets the scale and the
 * centring offset, and the edge rule decides what a texel index beyond the image yields. Rows are
 * computed in parallel, which needs no locking because each task writes only its own rows of the
 * mask.
 */
#include "effects/field_asset.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv::effects {
namespace {

using document::AssetEdge;
using document::AssetFit;

// The texel index on one axis by the edge rule, or -1 for a texel worth 0.
std::int64_t edge_index(std::int64_t i, std::int64_t n, AssetEdge edge) {
  switch (edge) {
    case AssetEdge::Clamp:
      return std::clamp<std::int64_t>(i, 0, n - 1);
    case AssetEdge::Zero:
      return i < 0 || i >= n ? -1 : i;
    case AssetEdge::Repeat:
      // The second modulo brings negative remainders back into range: with n = 4, index -1 becomes
      // 3.
      return ((i % n) + n) % n;
    case AssetEdge::Mirror: {
      // A single texel would make the period 0 and the modulo below a division by zero.
      if (n == 1) return 0;
      // The border texels are not repeated: with n = 4 the period is 6, so -1 maps to 1 and 4 maps
      // to 2.
      const std::int64_t period = 2 * n - 2, r = ((i % period) + period) % period;
      return r < n ? r : period - r;
    }
  }
  return 0;
}

}  // namespace

ByteMask sample_field_asset(const AssetImage& image, const document::AssetSource& source, std::size_t width,
                            std::size_t height) {
  ByteMask m{std::vector<std::uint8_t>(width * height, 0), width, height};
  const std::int64_t iw = image.width, ih = image.height;
  // An empty image, or one with fewer bytes than its size calls for, gives the all-zero mask.
  if (iw == 0 || ih == 0 || image.pixels.size() < std::size_t(iw * ih * 4)) return m;
  const double W = double(std::max<std::size_t>(width, 1)), H = double(std::max<std::size_t>(height, 1));
  const double rx = W / double(iw), ry = H / double(ih);
  // A 100x50 image on a 200x200 target has ratios 2 and 4: cover scales by 4 with ox = -100,
  // contain by 2 with oy = 50. Stretch ignores this scale and maps each axis by itself.
  const double s = source.fit == AssetFit::Cover     ? std::max(rx, ry)
                   : source.fit == AssetFit::Contain ? std::min(rx, ry)
                                                     : 1.0;
  const double ox = (W - s * double(iw)) / 2, oy = (H - s * double(ih)) / 2;
  const bool luminance = source.channel == document::AssetChannel::Luminance;
  const auto texel = [&](std::int64_t tx, std::int64_t ty) -> double {
    tx = edge_index(tx, iw, source.edge), ty = edge_index(ty, ih, source.edge);
    if (tx < 0 || ty < 0) return 0;
    const std::uint8_t* p = image.pixels.data() + std::size_t(ty * iw + tx) * 4;
    if (!luminance) return p[3];
    // Luminance is weighted by alpha, so a fully transparent texel counts as 0 whatever its
    // colour.
    return p[3] / 255.0 * (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]);
  };
  const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height), [&](const tbb::blocked_range<std::size_t>& rows) {
    for (std::size_t y = rows.begin(); y < rows.end(); ++y)
      for (std::size_t x = 0; x < width; ++x) {
        double sx, sy;
        if (source.fit == AssetFit::Stretch) {
          // The half-pixel shifts align centres: 4 texels over 8 pixels put x = 0 at -0.25, a
          // quarter of texel -1 and three quarters of texel 0.
          sx = (x + 0.5) * double(iw) / W - 0.5;
          sy = (y + 0.5) * double(ih) / H - 0.5;
        } else {
          sx = (x + 0.5 - ox) / s - 0.5;
          sy = (y + 0.5 - oy) / s - 0.5;
        }
        // Outside the contained picture the field is empty, whatever the edge rule.
        if (source.fit == AssetFit::Contain && !(sx >= 0 && sx < double(iw) && sy >= 0 && sy < double(ih))) continue;
        // Converting a NaN or infinite double to an integer is undefined, so such coordinates
        // become 0 first.
        sx = finite(sx), sy = finite(sy);
        const double fx0 = std::floor(sx), fy0 = std::floor(sy), fx = sx - fx0, fy = sy - fy0;
        const std::int64_t x0 = std::int64_t(fx0), y0 = std::int64_t(fy0);
        const double v = (1 - fy) * ((1 - fx) * texel(x0, y0) + fx * texel(x0 + 1, y0)) +
                         fy * ((1 - fx) * texel(x0, y0 + 1) + fx * texel(x0 + 1, y0 + 1));
        m.data[y * width + x] = std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
      }
  });
  return m;
}

}  // namespace qv::effects
