/*
 * Softens a sorted image in two parallel passes. The first scores how much each pixel changed from
 * the source; the second reads scores and sorted colours in a 3 x 3 window and blends towards the
 * neighbours. The first must finish before the second starts, because windows reach into rows that
 * other threads handle. Output goes to a separate buffer, so no window sees a blended pixel and
 * the result does not depend on how the rows are split.
 */
#include "effects/pixel_sort/antialias.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qv::effects::pixel_sort {

namespace {

using Rgba = std::array<float, 4>;

float luma(const std::uint8_t* p) { return 0.2126f * float(p[0]) + 0.7152f * float(p[1]) + 0.0722f * float(p[2]); }

float change_mask(const std::uint8_t* s, const std::uint8_t* t) {
  const float dl = std::abs(luma(t) - luma(s)) / 255.0f;
  // Catches colour changes that luma understates: pure blue turned pure red gives 0.7 * 510 / 765
  // = 0.47 here against a luma change of about 0.14, and the larger one is kept.
  const float dc = 0.7f * float(std::abs(t[0] - s[0]) + std::abs(t[1] - s[1]) + std::abs(t[2] - s[2])) / 765.0f;
  return std::clamp(std::max(dl, dc), 0.0f, 1.0f);
}

float smoothstep(float e0, float e1, float v) {
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

Bytes pixel_sort_antialias_cpu(const Bytes& source, Bytes sorted, std::uint32_t width, std::uint32_t height,
                               float strength_percent) {
  const float s = std::clamp(strength_percent / 100.0f, 0.0f, 1.0f);
  const std::size_t count = std::size_t(width) * height;
  if (!(s > 0) || count == 0 || source.size() != count * 4 || sorted.size() != count * 4) return sorted;

  std::vector<float> mask(count);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) mask[i] = change_mask(&source[i * 4], &sorted[i * 4]);
  });

  Bytes out(sorted.size());
  const auto w = std::int64_t(width), h = std::int64_t(height);
  tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, h), [&](const tbb::blocked_range<std::int64_t>& rows) {
    for (std::int64_t y = rows.begin(); y < rows.end(); ++y)
      for (std::int64_t x = 0; x < w; ++x) {
        // Neighbours in the order C, L, R, U, D, UL, UR, DL, DR, clamped to the image.
        static constexpr int kDx[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1}, kDy[9] = {0, 0, 0, -1, 1, -1, -1, 1, 1};
        std::array<const std::uint8_t*, 9> px{};
        std::array<float, 9> m{};
        for (int k = 0; k < 9; ++k) {
          const std::size_t i = std::size_t(std::clamp(y + kDy[k], std::int64_t(0), h - 1) * w +
                                            std::clamp(x + kDx[k], std::int64_t(0), w - 1));
          px[k] = &sorted[i * 4];
          m[k] = mask[i];
        }
        const std::uint8_t* c = px[0];
        std::uint8_t* o = &out[std::size_t(y * w + x) * 4];
        float sum = 0, lo = m[0], hi = m[0];
        for (float v : m) sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
        const float mask_avg = sum / 9.0f, mask_span = std::clamp(hi - lo, 0.0f, 1.0f);
        // Opens where the window changed enough overall or where the change varies within it.
        // Where nothing changed it is 0, so contrast belonging to the picture itself does not
        // count as an edge.
        const float edge_gate =
            std::clamp(std::max(smoothstep(0.015f, 0.12f, std::max(m[0], mask_avg)), mask_span), 0.0f, 1.0f);
        const auto edge_of = [&](int a, int b) {
          const float contrast = std::abs(luma(px[a]) - luma(px[b])) / 255.0f;
          return std::max(std::abs(m[a] - m[b]), contrast * 0.85f * edge_gate);
        };
        // Horizontal, vertical, first and second diagonal; the first of equal edges wins.
        static constexpr int kPairs[4][2] = {{1, 2}, {3, 4}, {5, 8}, {6, 7}};
        // The pairs index the neighbour order above: {5, 8} is UL with DR, two pixels on opposite
        // sides of the centre.
        int best = 0;
        float edge = edge_of(kPairs[0][0], kPairs[0][1]);
        for (int k = 1; k < 4; ++k)
          if (const float e = edge_of(kPairs[k][0], kPairs[k][1]); e > edge) edge = e, best = k;
        // Too weak an edge and too even a change: the pixel is copied as it is, alpha included.
        if (edge <= 0.025f && mask_span <= 0.025f) {
          std::copy(c, c + 4, o);
          continue;
        }
        // Grows from 0 at an edge of 0.025 to 0.72 of the strength at 1. An edge of 0.5125 at full
        // strength gives 0.5 * 0.72 = 0.36.
        const float blend = s * std::clamp((edge - 0.025f) / 0.975f, 0.0f, 1.0f) * 0.72f;
        for (int ch = 0; ch < 3; ++ch) {
          const float directional = (float(px[kPairs[best][0]][ch]) + float(px[kPairs[best][1]][ch])) / 2.0f;
          // A 3 x 3 smoothing with weights 4, 2 and 1, which add up to 16 and so keep a flat
          // area's value.
          const float local = (4.0f * float(c[ch]) +
                               2.0f * (float(px[1][ch]) + float(px[2][ch]) + float(px[3][ch]) + float(px[4][ch])) +
                               float(px[5][ch]) + float(px[6][ch]) + float(px[7][ch]) + float(px[8][ch])) /
                              16.0f;
          const float candidate = local * 0.45f + directional * 0.55f;
          const float v = float(c[ch]) + (candidate - float(c[ch])) * blend;
          o[ch] = std::uint8_t(std::floor(std::clamp(v, 0.0f, 255.0f) + 0.5f));
        }
        o[3] = c[3];
      }
  });
  return out;
}

}  // namespace qv::effects::pixel_sort
