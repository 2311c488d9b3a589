/*
 * Builds and softens masks of one byte per pixel. Selection compares pixels with one seed colour,
 * either in a parallel scan or in a stack-driven fill on the calling thread. The blur works in
 * place for its caller, but goes through a scratch buffer: the rows are finished before the
 * columns start, and each task writes only its own line, so no locks are needed.
 */
#include "effects/colour/selection_mask.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace qv::effects {

// The early return also keeps n - 1 from wrapping at n = 0. With n = 4, a fraction of 0.5 gives
// round(1.5) = 2.
std::uint32_t seed_pixel(double fraction, std::uint32_t n) {
  if (n < 2) return 0;
  return std::uint32_t(std::round(std::clamp(fraction, 0.0, 1.0) * double(n - 1)));
}

std::vector<std::uint8_t> build_color_selection_mask(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t tolerance, bool contiguous, double seed_x,
                                                     double seed_y) {
  const std::size_t count = std::size_t(width) * height;
  std::vector<std::uint8_t> mask(count, 0);
  if (count == 0 || pixels.size() < count * 4) return mask;
  const std::size_t seed = std::size_t(seed_pixel(seed_y, height)) * width + seed_pixel(seed_x, width);
  const std::uint8_t* s = pixels.data() + seed * 4;
  // Limiting the tolerance before squaring keeps the product at 65025 or less. Black to white is 3
  // * 65025 = 195075, so even tolerance 255 does not select every colour.
  const std::uint32_t limit = std::min(tolerance, 255u) * std::min(tolerance, 255u);
  const auto matches = [&](std::size_t i) {
    const std::uint8_t* p = pixels.data() + i * 4;
    std::uint32_t d = 0;
    for (int c = 0; c < 3; ++c) d += std::uint32_t((int(p[c]) - int(s[c])) * (int(p[c]) - int(s[c])));
    return d <= limit;
  };
  if (!contiguous) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) mask[i] = matches(i) ? 255 : 0;
    });
    return mask;
  }
  // The seed always matches itself; grow through 4-connected matching neighbours.
  std::vector<std::size_t> stack{seed};
  // Pixels are marked when pushed, not when popped, so each enters the stack at most once and the
  // fill ends.
  mask[seed] = 255;
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    const std::size_t x = i % width, y = i / width;
    const auto visit = [&](std::size_t j) {
      if (mask[j] == 0 && matches(j)) {
        mask[j] = 255;
        stack.push_back(j);
      }
    };
    // The edge tests come before the index is used: at x = 0, i - 1 would be the last pixel of the
    // row above, and at y = 0, i - width would wrap.
    if (x > 0) visit(i - 1);
    if (x + 1 < width) visit(i + 1);
    if (y > 0) visit(i - width);
    if (y + 1 < height) visit(i + width);
  }
  return mask;
}

namespace {

// One line of the box blur: the window's sum from prefix sums, the samples beyond either end
// counted as the end value, so any radius costs the same.
void blur_line(const std::uint8_t* in, std::size_t stride, std::uint32_t n, std::uint32_t radius, std::uint8_t* out,
               std::vector<std::uint64_t>& prefix) {
  prefix.assign(std::size_t(n) + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + in[i * stride];
  const double taps = 2.0 * radius + 1;
  const std::int64_t last = std::int64_t(n) - 1, r = radius;
  for (std::int64_t i = 0; i <= last; ++i) {
    const std::int64_t lo = i - r, hi = i + r;
    // For samples 10, 20, 30, 40 with radius 1 at i = 0, the prefix sums give 10 + 20 = 30, the
    // missing left sample adds another 10, and 40 / 3 rounds to 13.
    std::uint64_t sum =
        prefix[std::size_t(std::min(hi, last) + 1)] - prefix[std::size_t(std::max(lo, std::int64_t(0)))];
    if (lo < 0) sum += std::uint64_t(-lo) * in[0];
    if (hi > last) sum += std::uint64_t(hi - last) * in[last * stride];
    out[i * stride] = std::uint8_t(std::min(std::round(double(sum) / taps), 255.0));
  }
}

}  // namespace

void box_blur_mask(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius) {
  if (radius == 0 || width == 0 || height == 0) return;
  // The passes cannot share one buffer, because blur_line still reads the end samples of its input
  // after it has begun writing output.
  std::vector<std::uint8_t> rows(mask.size());
  tbb::parallel_for(std::uint32_t(0), height, [&](std::uint32_t y) {
    std::vector<std::uint64_t> prefix;
    const std::size_t at = std::size_t(y) * width;
    blur_line(mask.data() + at, 1, width, radius, rows.data() + at, prefix);
  });
  tbb::parallel_for(std::uint32_t(0), width, [&](std::uint32_t x) {
    std::vector<std::uint64_t> prefix;
    blur_line(rows.data() + x, width, height, radius, mask.data() + x, prefix);
  });
}

}  // namespace qv::effects
