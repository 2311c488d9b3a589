/*
 * Resizes interleaved 8-bit images with a Lanczos filter, one axis at a time. make_taps works out
 * once per axis which input samples feed each output sample and with what weights. The horizontal
 * pass writes floats to `mid`, and the vertical pass reads `mid` to make the bytes, so it can
 * start only when the first has finished. Within a pass each row writes only its own output, which
 * lets TBB run rows in parallel without locks.
 */
#include "image/lanczos_resize.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qv {

namespace {

constexpr double kRadius = 3;

// sinc(x) times sinc(x / 3), zero from 3 outwards. At x = 0.5 it gives 3 * 1 * 0.5 / 2.467, about
// 0.608. Zero is handled apart because the formula would divide 0 by 0.
double lanczos(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= kRadius) return 0;
  const double px = std::numbers::pi * x;
  return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// The normalised taps of every output sample along one axis; downsampling widens the filter.
struct Taps {
  // Output sample o reads `count[o]` inputs from index `first[o]`; its weights start at o * span,
  // and slots past the count stay zero.
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `span` a sample
  std::uint32_t span = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = double(in) / out;
  const double support = kRadius * std::max(scale, 1.0);
  const double filter_scale = 1 / std::max(scale, 1.0);
  Taps t;
  // An upper bound on the taps of one sample, with 2 spare for rounding outwards at both ends.
  // Going from 100 to 50 gives scale 2, support 6 and span 14.
  t.span = std::uint32_t(std::ceil(support) * 2 + 2);
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t(out) * t.span, 0.0f);
  for (std::uint32_t o = 0; o < out; ++o) {
    // Pixel centres lie at halves, so both grids line up at their outer edges: at scale 2, output
    // 0 is centred on 1.0, midway between inputs 0 and 1.
    const double centre = (o + 0.5) * scale;
    const auto lo = std::uint32_t(std::max(0.0, std::floor(centre - support)));
    const auto hi = std::uint32_t(std::min(double(in), std::ceil(centre + support)));
    const std::uint32_t n = std::min(hi - lo, t.span);
    double sum = 0;
    std::vector<double> w(n);
    for (std::uint32_t k = 0; k < n; ++k) sum += w[k] = lanczos((lo + k + 0.5 - centre) * filter_scale);
    t.first[o] = lo;
    t.count[o] = n;
    // Dividing by the sum keeps flat areas at their value, also at the borders, where part of the
    // filter falls outside the image and is cut off.
    for (std::uint32_t k = 0; k < n; ++k) t.weights[std::size_t(o) * t.span + k] = float(sum != 0 ? w[k] / sum : 0);
  }
  return t;
}

template <int C>
Bytes lanczos3_resize(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                      std::uint32_t out_height) {
  Bytes out(std::size_t(out_width) * out_height * C, 0);
  // An empty source gives a zeroed image of the asked size. Leaving here also keeps make_taps from
  // dividing by a zero output size.
  if (width == 0 || height == 0 || out.empty()) return out;
  const Taps tx = make_taps(width, out_width), ty = make_taps(height, out_height);
  // Horizontal pass into floats at the source height, then vertical into bytes; rows apart in
  // each pass, every sum in the same order as on one thread.
  auto rows = [](std::uint32_t n, auto&& row) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n), [&](const tbb::blocked_range<std::uint32_t>& r) {
      for (std::uint32_t y = r.begin(); y < r.end(); ++y) row(y);
    });
  };
  // Floats hold the overshoot of the first pass, so values are rounded and clamped only once, at
  // the end.
  std::vector<float> mid(std::size_t(out_width) * height * C);
  rows(height, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < out_width; ++x)
      for (int c = 0; c < C; ++c) {
        float acc = 0;
        for (std::uint32_t k = 0; k < tx.count[x]; ++k)
          acc += tx.weights[std::size_t(x) * tx.span + k] * pixels[(std::size_t(y) * width + tx.first[x] + k) * C + c];
        mid[(std::size_t(y) * out_width + x) * C + c] = acc;
      }
  });
  rows(out_height, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < out_width; ++x)
      for (int c = 0; c < C; ++c) {
        float acc = 0;
        for (std::uint32_t k = 0; k < ty.count[y]; ++k)
          acc += ty.weights[std::size_t(y) * ty.span + k] * mid[(std::size_t(ty.first[y] + k) * out_width + x) * C + c];
        // The filter's negative lobes can push a sum below 0 or above 255 near hard edges, so it
        // is clamped before the cast to a byte.
        out[(std::size_t(y) * out_width + x) * C + c] = std::uint8_t(std::clamp(std::round(acc), 0.0f, 255.0f));
      }
  });
  return out;
}

}  // namespace

Bytes lanczos3_resize_rgba(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                           std::uint32_t out_height) {
  return lanczos3_resize<4>(pixels, width, height, out_width, out_height);
}

Bytes lanczos3_resize_grey(const Bytes& plane, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                           std::uint32_t out_height) {
  return lanczos3_resize<1>(plane, width, height, out_width, out_height);
}

}  // namespace qv
