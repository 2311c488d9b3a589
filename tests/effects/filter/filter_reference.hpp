// The filter effect's kinds written out plainly from their rules (one pixel, one channel, one tap
// at a time, f32 sums in tap order), for the tests to compute expected bytes with.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "utils/bytes.hpp"

namespace qv::testing::filter_reference {

inline std::uint8_t to_byte(float v) {
  // Written as a negation so that NaN gives 0 too. The upper limit comes before the cast because
  // converting a float outside the byte range is undefined. Halves round up: 2.5 gives 3.
  if (!(v > 0)) return 0;
  return std::uint8_t(std::min(std::round(v), 255.0f));
}

// Keeps its own copy of the bytes. Width and height must be at least 1 before at is called, as
// clamping to an upper bound of -1 is undefined.
struct Image {
  Bytes px;
  int w, h;
  float at(int x, int y, int c) const {
    x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
    return float(px[(std::size_t(y) * w + x) * 4 + c]);
  }
};

// A taps row of weights applied horizontally (axis 0) or vertically, each tap clamped.
inline Bytes weighted_pass(const Image& in, const std::vector<float>& w, int axis, bool box = false) {
  // The number of weights is odd, 2r + 1, with the pixel's own weight in the middle: 7 weights
  // give r = 3.
  const int r = int(w.size() / 2);
  Bytes out(in.px.size());
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      const std::size_t i = (std::size_t(y) * in.w + x) * 4;
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (int k = 0; k <= 2 * r; ++k) {
          const float tap = axis == 0 ? in.at(x - r + k, y, c) : in.at(x, y - r + k, c);
          // The box sums plain bytes and multiplies once at the end, which needs equal weights.
          // Weighting each tap would round differently in f32 and could change a byte.
          s = box ? s + tap : s + w[std::size_t(k)] * tap;
        }
        out[i + c] = to_byte(box ? s * w[0] : s);
      }
      out[i + 3] = in.px[i + 3];
    }
  return out;
}

inline std::vector<float> gaussian_weights(int r) {
  // The floor of 0.5 matters for radius 1, where a third would be too narrow: d is 0.5, the raw
  // weights are 0.135, 1, 0.135, and after division by their sum about 0.107, 0.787, 0.107.
  const float sigma = std::max(float(r) / 3.0f, 0.5f), d = 2 * sigma * sigma;
  std::vector<float> w;
  float sum = 0;
  for (int i = 0; i <= 2 * r; ++i) {
    w.push_back(std::exp(-float((i - r) * (i - r)) / d));
    sum += w.back();
  }
  for (float& v : w) v /= sum;
  return w;
}

inline Bytes gaussian(const Bytes& px, int w, int h, int r) {
  const auto wt = gaussian_weights(r);
  // Rows first, then columns. The result between them is rounded to bytes, so swapping the passes
  // could change the output.
  return weighted_pass({weighted_pass({px, w, h}, wt, 0), w, h}, wt, 1);
}

inline Bytes box(const Bytes& px, int w, int h, int r) {
  const std::vector<float> wt(std::size_t(2 * r + 1), 1.0f / float(2 * r + 1));
  return weighted_pass({weighted_pass({px, w, h}, wt, 0, true), w, h}, wt, 1, true);
}

inline Bytes conv3x3(const Bytes& px, int w, int h, std::array<float, 9> k) {
  const Image in{px, w, h};
  float sum = 0;
  for (float v : k) sum += v;
  // A kernel that sums to zero cannot be normalised, so its sum is used undivided.
  const float div = std::abs(sum) < 1.1920929e-7f ? 1 : sum;
  Bytes out(px.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        // The kernel is stored row by row: j = 5 is column 2 of row 1, the right-hand neighbour.
        for (int j = 0; j < 9; ++j) s += k[std::size_t(j)] * in.at(x - 1 + j % 3, y - 1 + j / 3, c);
        out[i + c] = to_byte(s / div);
      }
      out[i + 3] = px[i + 3];
    }
  return out;
}

// The mean of n bilinear samples whose positions `at(x, y, k)` gives; `keep(x, y)` leaves a pixel.
inline Bytes sampled(const Bytes& px, int w, int h, int n,
                     const std::function<std::pair<float, float>(float, float, int)>& at,
                     const std::function<bool(float, float)>& keep) {
  const Image in{px, w, h};
  // Starting from a copy preserves alpha and the kept pixels. Samples are read from in, so pixels
  // already written do not feed later ones.
  Bytes out(px);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (keep(float(x), float(y))) continue;
      float s[3] = {0, 0, 0};
      for (int k = 0; k < n; ++k) {
        auto [fx, fy] = at(float(x), float(y), k);
        // Positions are clamped before they are split, so an outside sample takes the border
        // colour instead of extrapolating. At the last column tx is 0, and the neighbour x0 + 1
        // has no weight.
        fx = std::clamp(fx, 0.0f, float(w - 1)), fy = std::clamp(fy, 0.0f, float(h - 1));
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const float tx = fx - float(x0), ty = fy - float(y0);
        for (int c = 0; c < 3; ++c)
          s[c] += (1 - ty) * ((1 - tx) * in.at(x0, y0, c) + tx * in.at(x0 + 1, y0, c)) +
                  ty * ((1 - tx) * in.at(x0, y0 + 1, c) + tx * in.at(x0 + 1, y0 + 1, c));
      }
      for (int c = 0; c < 3; ++c) out[(std::size_t(y) * w + x) * 4 + c] = to_byte(s[c] * (1.0f / float(n)));
    }
  return out;
}

inline Bytes unsharp(const Bytes& px, int w, int h, int r, float threshold, float amount) {
  const Bytes b = gaussian(px, w, h, r);
  Bytes out(px);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    float d = 0;
    // The largest channel difference decides for the whole pixel. With differences 10, 35, 5 and
    // threshold 30, all three channels are sharpened; a difference equal to the threshold counts
    // as well.
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(float(px[i + c]) - float(b[i + c])));
    if (d < threshold) continue;
    // A value of 100 over a blurred 80 with amount 0.5 becomes 110.
    for (int c = 0; c < 3; ++c) out[i + c] = to_byte(float(px[i + c]) + (float(px[i + c]) - float(b[i + c])) * amount);
  }
  return out;
}

}  // namespace qv::testing::filter_reference
