/*
 * Turns RGBA bytes into a brightness slope per pixel. The stages must run in order: luminance, an
 * optional blur along rows and then columns, and central differences. They share one float plane,
 * which the blur overwrites, so each blur direction first copies the values it still has to read.
 * Within a stage, parallel chunks write separate ranges.
 */
#include "effects/pixel_sort/pixel_paths/image_gradient.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace qv::effects::pixel_paths {

namespace {

// Runs `rows(first, count)` over chunks of rows on the pool.
template <class F>
void by_rows(std::uint32_t height, F rows) {
  // The second argument handed to `rows` is a row count, not an end row.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height, 16),
                    [&](const tbb::blocked_range<std::uint32_t>& r) { rows(r.begin(), r.end() - r.begin()); });
}

}  // namespace

std::vector<float> gaussian_kernel_1d(std::uint32_t radius, float sigma) {
  std::vector<float> k(2 * std::size_t(radius) + 1);
  // The floor keeps a sigma of 0 from dividing by zero: the centre weight becomes 1 and the others
  // vanish.
  const float denominator = 2 * std::max(sigma * sigma, 1e-6f);
  float sum = 0;
  for (std::size_t i = 0; i < k.size(); ++i) {
    const float d = float(std::int64_t(i) - std::int64_t(radius));
    k[i] = std::exp(-(d * d) / denominator);
    sum += k[i];
  }
  // Dividing by the sum makes up for the cut-off tails, so flat areas keep their brightness.
  // Radius 1 and sigma 1 give about 0.27, 0.45, 0.27.
  for (float& w : k) w /= sum;
  return k;
}

void luminance_pass(std::span<const std::uint8_t> pixels, std::uint32_t channels, std::span<float> out) {
  // Stops at the shorter of input and output; output past that point keeps its old values.
  // Counting at least 3 bytes per pixel keeps p[2] inside the input.
  const std::size_t n = std::min(out.size(), pixels.size() / std::max(channels, 3u));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = pixels.data() + i * channels;
    out[i] = float(p[0]) * 0.2126f + float(p[1]) * 0.7152f + float(p[2]) * 0.0722f;
  }
}

void vertical_blur_pass(std::span<const float> source, std::span<const float> kernel, std::uint32_t radius,
                        std::uint32_t width, std::uint32_t height, std::uint32_t first_row, std::span<float> out) {
  const std::size_t rows = width ? out.size() / width : 0;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int64_t y = std::int64_t(first_row + i);
    for (std::uint32_t x = 0; x < width; ++x) {
      float sum = 0;
      for (std::uint32_t t = 0; t <= 2 * radius; ++t) {
        // Rows past the border repeat the border row, so the weights in use still sum to 1. With
        // radius 2, row 0 reads rows 0, 0, 0, 1, 2.
        const std::int64_t sy = std::clamp<std::int64_t>(y - radius + t, 0, std::int64_t(height) - 1);
        sum += kernel[t] * source[std::size_t(sy) * width + x];
      }
      out[i * width + x] = sum;
    }
  }
}

void gradient_pass(std::span<const float> l, std::uint32_t width, std::uint32_t height, std::uint32_t first_row,
                   std::span<Vec2> out) {
  const std::size_t rows = width ? out.size() / width : 0;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint32_t y = first_row + std::uint32_t(i);
    // A missing neighbour is replaced by the pixel itself. On a ramp 0, 10, 20 the middle gets (20
    // - 0) * 0.5 = 10, the left end (10 - 0) * 0.5 = 5.
    const std::uint32_t up = y > 0 ? y - 1 : y, down = y + 1 < height ? y + 1 : y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t left = x > 0 ? x - 1 : x, right = x + 1 < width ? x + 1 : x;
      const auto at = [&](std::uint32_t px, std::uint32_t py) { return l[std::size_t(py) * width + px]; };
      out[i * width + x] = {(at(right, y) - at(left, y)) * 0.5f, (at(x, down) - at(x, up)) * 0.5f};
    }
  }
}

std::vector<Vec2> compute_image_gradient(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                         float sigma) {
  const std::size_t n = std::size_t(width) * height;
  if (n == 0) return {};
  std::vector<float> l(n, 0.0f);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    // A chunk that starts past the supplied bytes keeps its zeros; taking the subspan there would
    // be out of range.
    if (r.begin() * 4 >= rgba.size()) return;
    luminance_pass(rgba.subspan(r.begin() * 4), 4, std::span<float>(l).subspan(r.begin(), r.size()));
  });
  if (sigma > 0) {
    // Three sigmas on each side, at least one pixel: sigma 1.5 gives radius 5 and 11 weights.
    const auto radius = std::uint32_t(std::max(std::ceil(3 * sigma), 1.0f));
    const std::vector<float> kernel = gaussian_kernel_1d(radius, sigma);
    by_rows(height, [&](std::uint32_t first, std::uint32_t count) {
      std::vector<float> row(width);
      for (std::uint32_t y = first; y < first + count; ++y) {
        float* line = l.data() + std::size_t(y) * width;
        // The row is blurred in place, so later pixels need the unblurred values of earlier ones.
        std::copy(line, line + width, row.begin());
        for (std::uint32_t x = 0; x < width; ++x) {
          float sum = 0;
          for (std::uint32_t j = 0; j <= 2 * radius; ++j) {
            const std::int64_t sx = std::clamp<std::int64_t>(std::int64_t(x) + j - radius, 0, std::int64_t(width) - 1);
            sum += kernel[j] * row[std::size_t(sx)];
          }
          line[x] = sum;
        }
      }
    });
    // Columns reach into rows that other chunks are writing, so a copy of one row is not enough
    // here.
    const std::vector<float> copy = l;
    by_rows(height, [&](std::uint32_t first, std::uint32_t count) {
      vertical_blur_pass(copy, kernel, radius, width, height, first,
                         std::span<float>(l).subspan(std::size_t(first) * width, std::size_t(count) * width));
    });
  }
  std::vector<Vec2> gradient(n);
  by_rows(height, [&](std::uint32_t first, std::uint32_t count) {
    gradient_pass(l, width, height, first,
                  std::span<Vec2>(gradient).subspan(std::size_t(first) * width, std::size_t(count) * width));
  });
  return gradient;
}

}  // namespace qv::effects::pixel_paths
