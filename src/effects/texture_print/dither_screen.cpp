/*
 * Dithers by adding a position-dependent bias to each pixel and snapping the result, with no error
 * passed between pixels. Thresholds come from a matrix, a hash or a procedural field, and a large
 * image in levels mode with a matrix goes to the table form instead. The other half lets any
 * dither body run on a reduced image: blocks are averaged, the body runs, and its result is
 * enlarged to the full size.
 */
#include "effects/texture_print/dither_screen.hpp"

#include <cmath>

#include "effects/row_loops.hpp"
#include "effects/texture_print/dither_levels_screen.hpp"

namespace qv::effects {

// The result depends only on the arguments, so the order in which rows are processed cannot change
// it.
float random_threshold_cpu(std::uint32_t cx, std::uint32_t cy, std::uint64_t seed) {
  std::uint64_t h = std::uint64_t(cx) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(cy) * 0xC2B2AE3D27D4EB4Full ^
                    seed * 0x165667B19E3779F9ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  // The shift leaves 24 bits, which a float holds exactly, and the factor is 1 / 2^24.
  return (float(h >> 40) + 0.5f) * (1.0f / 16777216.0f);
}

Bytes screen_dither(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& q,
                    const ThresholdSource& source, std::uint32_t cell, float amplitude) {
  // A cell of 0 would divide by zero below.
  cell = std::max(cell, 1u);
  // An 8 x 8 matrix has 64 entries, so the table form takes over at 65536 pixels, such as 256 x
  // 256.
  if (const auto* m = std::get_if<ThresholdMatrix>(&source);
      m && q.variant == Quantizer::Variant::Levels && levels_table_pays_off(m->values.size(), width, height))
    return screen_levels_by_table(pixels, width, height, q, *m, cell, amplitude);
  Bytes out(pixels.size());
  for_each_row(height, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t p = (std::size_t(y) * width + x) * 4;
      const Rgb c{float(pixels[p]), float(pixels[p + 1]), float(pixels[p + 2])};
      Rgb value = q.background;
      if (!q.gated(c)) {
        const std::uint32_t cx = x / cell, cy = y / cell;
        float t = 0.5f;
        if (const auto* m = std::get_if<ThresholdMatrix>(&source))
          t = m->at(cx, cy);
        else if (const auto* r = std::get_if<RandomThreshold>(&source))
          t = random_threshold_cpu(cx, cy, r->seed);
        else
          t = procedural_threshold(std::get<ProceduralField>(source), x, y, luma709(c) / 255.0f, pixels, width, height);
        // With amplitude 85, t = 0.875 adds 31.875 and t = 0.125 takes off as much. At four levels
        // and no gamma, a byte of 60 then snaps to 85 or to 0.
        const float bias = (t - 0.5f) * amplitude;
        // The bias goes on after the gamma adjustment because snap compares with adjusted targets.
        const Rgb a = q.adjust(c);
        value = q.snap({a.r + bias, a.g + bias, a.b + bias}).output;
      }
      out[p] = dither_byte(value.r), out[p + 1] = dither_byte(value.g), out[p + 2] = dither_byte(value.b);
      out[p + 3] = pixels[p + 3];
    }
  });
  return out;
}

Bytes downsample_by_cell(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t cell,
                         std::uint32_t& sw, std::uint32_t& sh) {
  // Rounds up in 64 bits so the sum cannot wrap: width 10 with cell 4 gives 3 blocks, the last 2
  // pixels wide. `cell` must not be 0.
  sw = std::uint32_t((std::uint64_t(width) + cell - 1) / cell);
  sh = std::uint32_t((std::uint64_t(height) + cell - 1) / cell);
  Bytes small(std::size_t(sw) * sh * 4);
  for_each_row(sh, [&](std::uint32_t by) {
    const std::uint64_t y0 = std::uint64_t(by) * cell, y1 = std::min<std::uint64_t>(y0 + cell, height);
    for (std::uint32_t bx = 0; bx < sw; ++bx) {
      const std::uint64_t x0 = std::uint64_t(bx) * cell, x1 = std::min<std::uint64_t>(x0 + cell, width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = x0; x < x1; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += pixels[(y * width + x) * 4 + c];
      // Counts the clipped block, so partial blocks at the right and bottom edges are not
      // darkened.
      const std::uint64_t count = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c) small[(std::size_t(by) * sw + bx) * 4 + c] = std::uint8_t(sum[c] / count);
    }
  });
  return small;
}

Bytes upsample_nearest(const Bytes& small, std::uint32_t sw, std::uint32_t sh, std::uint32_t width,
                       std::uint32_t height, std::uint32_t cell) {
  Bytes out(std::size_t(width) * height * 4);
  for_each_row(height, [&](std::uint32_t y) {
    const std::size_t sy = std::min(y / cell, sh - 1);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t sx = std::min(x / cell, sw - 1);
      for (int c = 0; c < 4; ++c) out[(std::size_t(y) * width + x) * 4 + c] = small[(sy * sw + sx) * 4 + c];
    }
  });
  return out;
}

Bytes run_downsampled(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t cell,
                      const DitherBody& body) {
  if (cell <= 1) return body(pixels, width, height);
  std::uint32_t sw = 0, sh = 0;
  const Bytes small = downsample_by_cell(pixels, width, height, cell, sw, sh);
  // The body must return sw x sh pixels of four bytes, because the enlargement indexes its result
  // by those sizes. Alpha comes back averaged per block as well.
  return upsample_nearest(body(small, sw, sh), sw, sh, width, height, cell);
}

// Luma is rounded to a whole byte, so pure red (255, 0, 0) becomes 54 in all three channels; alpha
// is kept.
Bytes grey_working_copy(const Bytes& pixels) {
  Bytes out(pixels.size());
  for (std::size_t p = 0; p + 3 < pixels.size(); p += 4) {
    const float l = 0.2126f * pixels[p] + 0.7152f * pixels[p + 1] + 0.0722f * pixels[p + 2];
    const std::uint8_t v = std::uint8_t(std::min(std::round(l), 255.0f));
    out[p] = out[p + 1] = out[p + 2] = v;
    out[p + 3] = pixels[p + 3];
  }
  return out;
}

}  // namespace qv::effects
