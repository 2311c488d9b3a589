/*
 * Scales in two passes, with one tap table per axis that lists which source pixels each output
 * index covers and how much each weighs. The column pass reads rows already resized to the new
 * width, so the row pass has to finish first. Values stay in double between the passes and are
 * rounded once at the end, which avoids adding up two rounding errors.
 */
#include "image/area_resize.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::image {

namespace {

// For each output index, the source pixels it covers and the share of each.
struct Taps {
  std::vector<std::uint32_t> first, count;
  std::vector<double> weights;  // per output: `count` weights summing to 1
  std::vector<std::size_t> offset;
};

// With src 3 and dst 2 the scale is 1.5: output 0 covers 0 to 1.5 with weights 2/3 and 1/3, output
// 1 covers 1.5 to 3 with 1/3 and 2/3.
Taps area_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double scale = double(src) / double(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double a = i * scale, b = (i + 1) * scale;
    const auto lo = std::uint32_t(std::floor(a));
    // Floating-point error can put b just above src at the last index; ceil would then name a
    // pixel past the end.
    const auto hi = std::min(src, std::uint32_t(std::ceil(b)));
    t.first.push_back(lo);
    t.count.push_back(hi - lo);
    t.offset.push_back(t.weights.size());
    for (std::uint32_t s = lo; s < hi; ++s)
      t.weights.push_back((std::min(b, double(s + 1)) - std::max(a, double(s))) / scale);
  }
  return t;
}

}  // namespace

Bytes area_resize_rgba_to_rgb(const Bytes& rgba, std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width,
                              std::uint32_t height) {
  const Taps tx = area_taps(src_width, width), ty = area_taps(src_height, height);
  // Rows first, into floats, then columns.
  std::vector<double> rows(std::size_t(src_height) * width * 3);
  for (std::uint32_t y = 0; y < src_height; ++y) {
    const std::uint8_t* in = rgba.data() + std::size_t(y) * src_width * 4;
    double* out = rows.data() + std::size_t(y) * width * 3;
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t k = 0; k < tx.count[x]; ++k) {
        const double w = tx.weights[tx.offset[x] + k];
        const std::uint8_t* p = in + std::size_t(tx.first[x] + k) * 4;
        for (int c = 0; c < 3; ++c) out[x * 3 + c] += w * p[c];
      }
  }
  Bytes out(std::size_t(width) * height * 3);
  std::vector<double> acc(std::size_t(width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const double w = ty.weights[ty.offset[y] + k];
      const double* in = rows.data() + std::size_t(ty.first[y] + k) * width * 3;
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w * in[i];
    }
    for (std::size_t i = 0; i < acc.size(); ++i)
      out[std::size_t(y) * width * 3 + i] = std::uint8_t(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return out;
}

}  // namespace qv::image
