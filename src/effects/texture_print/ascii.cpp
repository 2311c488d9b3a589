/*
 * Draws an image as glyphs in square cells. A run checks the buffer size, builds a glyph atlas,
 * and puts atlas, colours and tone settings into one render description, which goes to the GPU
 * kernel first. If that fails, the CPU passes take over: one averages the colour of each cell, the
 * other composites every output pixel from the cells around it, choosing glyphs by cell luminance.
 * Both CPU passes must use the same cell size, since the second indexes the first one's grid.
 */
#include "effects/texture_print/ascii.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "effects/texture_print/ascii_atlas.hpp"
#include "gpu/texture_print/ascii_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The pointer argument only selects the overload and is not read; the description is built on the
// first call and shared afterwards.
const json::RecordDesc& record_desc(const AsciiParameters*) {
  using R = AsciiParameters;
  static const json::RecordDesc d = json::record<R>(
      "AsciiParameters",
      {json::field<&R::cellSize>("cellSize").defaulted(), json::field<&R::cellSizeUnit>("cellSizeUnit").defaulted(),
       json::field<&R::cellGap>("cellGap").defaulted(), json::field<&R::cellGapUnit>("cellGapUnit").defaulted(),
       json::field<&R::fontWeight>("fontWeight").defaulted(), json::field<&R::charset>("charset").defaulted(),
       json::field<&R::ramp>("ramp").defaulted(), json::field<&R::colorMode>("colorMode").defaulted(),
       json::field<&R::fgColor>("fgColor").defaulted(), json::field<&R::bgColor>("bgColor").defaulted(),
       json::field<&R::invert>("invert").defaulted(), json::field<&R::gamma>("gamma").defaulted()});
  return d;
}

Result<AsciiParameters, json::JsonError> ascii_parameters_from_value(const json::Value& parameters) {
  return json::from_value<AsciiParameters>(parameters);
}

// Expects width x height RGBA pixels. The grid is rounded up, so partial cells at the right and
// bottom edges count and average only the pixels they hold: width 25 with cell 10 gives (25 + 9) /
// 10 = 3 columns, the last 5 pixels wide.
std::vector<CellStats> compute_cell_stats(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t cell) {
  cell = std::max(cell, 1u);
  const std::uint32_t cols = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
  std::vector<CellStats> stats(std::size_t(cols) * rows);
  // Each task writes only its own row of cells, so the shared vector needs no lock.
  tbb::parallel_for(std::uint32_t(0), rows, [&](std::uint32_t cy) {
    for (std::uint32_t cx = 0; cx < cols; ++cx) {
      double sr = 0, sg = 0, sb = 0, sa = 0;
      // The bounds are computed in 64 bits so that adding a cell near the 32-bit limit cannot
      // wrap.
      for (std::uint64_t y = std::uint64_t(cy) * cell;
           y < std::min<std::uint64_t>(std::uint64_t(cy) * cell + cell, height); ++y)
        for (std::uint64_t x = std::uint64_t(cx) * cell;
             x < std::min<std::uint64_t>(std::uint64_t(cx) * cell + cell, width); ++x) {
          const std::uint8_t* p = &pixels[(y * width + x) * 4];
          const double a = p[3] / 255.0;
          // Weighting by alpha keeps the hidden colour of transparent pixels out: one opaque red
          // and one fully transparent white pixel average to pure red.
          sr += a * p[0], sg += a * p[1], sb += a * p[2], sa += a;
        }
      // A fully transparent cell keeps its zeros, which avoids dividing by zero; its luminance of
      // 0 selects the first character, or the last when inverted.
      if (sa <= 0) continue;
      CellStats& c = stats[std::size_t(cy) * cols + cx];
      c.r = float(sr / sa), c.g = float(sg / sa), c.b = float(sb / sa);
      c.luminance = std::clamp((0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b) / 255.0f, 0.0f, 1.0f);
    }
  });
  return stats;
}

// Scales the tone to the ramp length and truncates. With 10 characters, luminance 0.5 and gamma 2
// give 0.25, so index 2; inverted, 0.75 gives index 7. Luminance 1 would land on 10 and is held at
// 9.
std::uint32_t char_index(float luminance, float gamma, bool invert, std::uint32_t num_chars) {
  float t = std::clamp(luminance, 0.0f, 1.0f);
  // A gamma of zero or below means no correction, and a value next to 1 skips the costly pow.
  if (gamma > 0 && std::fabs(gamma - 1.0f) > 1e-6f) t = std::pow(t, gamma);
  if (invert) t = 1 - t;
  const std::uint32_t n = std::max(num_chars, 1u);
  return std::min(std::uint32_t(t * float(n)), n - 1);
}

// The statistics must come from the same cell size and image size, because the grid is recomputed
// here and used to index them.
Bytes render_cells(const std::vector<CellStats>& stats, const gpu::AsciiRender& r, std::uint32_t width,
                   std::uint32_t height) {
  const std::uint32_t cell = std::max(r.cell, 1u);
  const std::int64_t cols = (std::int64_t(width) + cell - 1) / cell, rows = (std::int64_t(height) + cell - 1) / cell;
  const float fg[3] = {float(r.fg[0]), float(r.fg[1]), float(r.fg[2])};
  const float fg_alpha = r.fg[3] / 255.0f;
  Bytes out(std::size_t(width) * height * 4);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& range) {
    for (std::uint32_t y = range.begin(); y < range.end(); ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        float c[3] = {float(r.bg[0]), float(r.bg[1]), float(r.bg[2])};
        float alpha = r.bg[3] / 255.0f;
        // A negative gap makes tiles larger than cells, so a neighbour's glyph may cover this
        // pixel: cell 10 with gap -10 gives a tile of 20 at offset -5, reaching 5 pixels into each
        // side. Where tiles overlap, the later cell in this scan lies on top.
        for (int oy = -1; oy <= 1; ++oy)
          for (int ox = -1; ox <= 1; ++ox) {
            const std::int64_t cx = std::int64_t(x / cell) + ox, cy = std::int64_t(y / cell) + oy;
            if (cx < 0 || cy < 0 || cx >= cols || cy >= rows) continue;
            const std::int64_t gx = std::int64_t(x) - (cx * cell + r.offset_x);
            const std::int64_t gy = std::int64_t(y) - (cy * cell + r.offset_y);
            if (gx < 0 || gy < 0 || gx >= std::int64_t(r.glyph_w) || gy >= std::int64_t(r.glyph_h)) continue;
            const CellStats& s = stats[std::size_t(cy * cols + cx)];
            const std::size_t k = char_index(s.luminance, r.gamma, r.invert, r.num_chars);
            // Tiles are stacked vertically in the atlas: with 10 x 10 tiles, character 3 at gx 4,
            // gy 2 reads byte (3 * 10 + 2) * 10 + 4 = 324.
            const float cov = r.atlas[(k * r.glyph_h + std::size_t(gy)) * r.glyph_w + std::size_t(gx)] / 255.0f;
            if (cov <= 0) continue;
            const float src[3] = {r.cell_colour ? s.r : fg[0], r.cell_colour ? s.g : fg[1],
                                  r.cell_colour ? s.b : fg[2]};
            const float as = cov * fg_alpha;
            // Source-over with unpremultiplied colour, hence the division by ao below. Half
            // coverage of opaque 220 over opaque 12 gives 220 * 0.5 + 12 * 0.5 = 116.
            const float ao = as + alpha * (1 - as);
            // Glyph and backdrop are both fully transparent here, and dividing by ao would be 0 /
            // 0.
            if (ao <= 0) {
              c[0] = c[1] = c[2] = alpha = 0;
              continue;
            }
            for (int i = 0; i < 3; ++i) c[i] = (src[i] * as + c[i] * alpha * (1 - as)) / ao;
            alpha = ao;
          }
        std::uint8_t* o = &out[(std::size_t(y) * width + x) * 4];
        if (alpha <= 0) {
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        for (int i = 0; i < 3; ++i) o[i] = std::uint8_t(std::clamp(std::round(c[i]), 0.0f, 255.0f));
        o[3] = std::uint8_t(std::round(std::min(alpha * 255.0f, 255.0f)));
      }
  });
  return out;
}

Result<Bytes> run_ascii_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const AsciiParameters& p) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"ASCII: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  // After the size check an image without area has an empty buffer, which is returned before any
  // font work.
  if (width == 0 || height == 0) return pixels;
  auto atlas = build_glyph_atlas(p, width, height);
  if (!atlas.ok()) return Err{atlas.error()};
  const GlyphAtlas& a = *atlas;
  // Any colour mode other than "color" draws in the foreground colour. A negative gamma becomes 0,
  // which the CPU's index function treats as no correction.
  const gpu::AsciiRender render{.cell = a.cell,
                                .atlas = a.coverage,
                                .glyph_w = a.tile,
                                .glyph_h = a.tile,
                                .num_chars = a.num_chars,
                                .fg = p.fgColor,
                                .bg = p.bgColor,
                                .cell_colour = p.colorMode == "color",
                                .invert = p.invert,
                                .gamma = std::max(p.gamma, 0.0f),
                                .offset_x = a.offset,
                                .offset_y = a.offset};
  auto on_gpu = gpu::run_ascii_kernel(render, pixels, width, height);
  if (on_gpu.ok()) return std::move(*on_gpu);
  log::debug("quorvane::effects::ascii", "ASCII runs on the CPU", {{"reason", on_gpu.error()}});
  // The cell size comes from the atlas, already rounded and clamped, not from the record, so the
  // statistics grid matches the one the renderer computes.
  return render_cells(compute_cell_stats(pixels, width, height, a.cell), render, width, height);
}

}  // namespace qv::effects
