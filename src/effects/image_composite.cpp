#include "effects/image_composite.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

namespace {

bool is_identity(const json::Transform& t) {
  return t.translate.x == 0.5f && t.translate.y == 0.5f && t.rotate == 0.0f && t.scale.x == 1.0f && t.scale.y == 1.0f;
}

// Straight-alpha "source over": opaque copies, transparent keeps the canvas (whose colour is
// cleared where it is itself transparent), anything between blends.
void over(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint32_t sa = src[3];
  if (sa == 255) {
    std::copy(src, src + 4, dst);
    return;
  }
  if (sa == 0) {
    if (dst[3] == 0) dst[0] = dst[1] = dst[2] = 0;
    return;
  }
  float a = sa / 255.0f, da = dst[3] / 255.0f;
  float out_a = a + da * (1 - a);
  for (int c = 0; c < 3; ++c) {
    float v = (src[c] * a + dst[c] * da * (1 - a)) / out_a;
    dst[c] = std::uint8_t(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
  }
  dst[3] = std::uint8_t(std::clamp(std::floor(out_a * 255.0f + 0.5f), 0.0f, 255.0f));
}

bool has_hidden_colour(const Bytes& px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    if (px[i + 3] == 0 && (px[i] | px[i + 1] | px[i + 2])) return true;
  return false;
}

}  // namespace

Bytes composite_image_asset(Bytes canvas, std::uint32_t cw, std::uint32_t ch, const Bytes& source, std::uint32_t sw,
                            std::uint32_t sh, std::uint32_t nw, std::uint32_t nh, const json::Transform& t) {
  if (nw == 0 || nh == 0 || source.size() != std::uint64_t(sw) * sh * 4) return canvas;
  if (canvas.size() != std::uint64_t(cw) * ch * 4) return canvas;

  if (sw == nw && sh == nh && nw == cw && nh == ch && is_identity(t)) {
    bool canvas_empty = std::all_of(canvas.begin(), canvas.end(), [](std::uint8_t b) { return b == 0; });
    if (canvas_empty && !has_hidden_colour(source)) return source;
    for (std::size_t i = 0; i < canvas.size(); i += 4) over(&canvas[i], &source[i]);
    return canvas;
  }
  if (std::fabs(t.scale.x) < 1e-6f || std::fabs(t.scale.y) < 1e-6f) return canvas;
  if (sw == 0 || sh == 0) return canvas;

  // Fit the natural size inside the canvas, centre it, shift it, then rotate and scale it
  // about its anchor. Each canvas pixel centre is mapped back into the source.
  double fit = std::min(double(cw) / nw, double(ch) / nh);
  double fw = nw * fit, fh = nh * fit;
  double left = (cw - fw) / 2 + (double(t.translate.x) - 0.5) * cw;
  double top = (ch - fh) / 2 + (double(t.translate.y) - 0.5) * ch;
  double px = left + double(t.anchor.x) * fw, py = top + double(t.anchor.y) * fh;
  double rad = double(t.rotate) * std::numbers::pi / 180.0;
  double cs = std::cos(rad), sn = std::sin(rad);
  for (std::uint32_t y = 0; y < ch; ++y) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      double dx = x + 0.5 - px, dy = y + 0.5 - py;
      double ux = (cs * dx + sn * dy) / t.scale.x, uy = (-sn * dx + cs * dy) / t.scale.y;
      double fx = (ux + px - left) / fw, fy = (uy + py - top) / fh;
      if (!(fx >= 0 && fx < 1 && fy >= 0 && fy < 1)) continue;
      std::uint32_t sx = std::min(sw - 1, std::uint32_t(fx * sw)), sy = std::min(sh - 1, std::uint32_t(fy * sh));
      over(&canvas[(std::size_t(y) * cw + x) * 4], &source[(std::size_t(sy) * sw + sx) * 4]);
    }
  }
  return canvas;
}

}  // namespace qv
