// The puppet warp's drawing: the deformed mesh binned into tiles and drawn backwards, in single
// precision with the kernel's tolerances.
#include <algorithm>
#include <cmath>

#include "effects/distortion/puppet_warp.hpp"
#include "effects/render_cancel.hpp"
#include "effects/row_loops.hpp"
#include "gpu/distortion/puppet_warp_kernel.hpp"
#include "gpu/pipeline.hpp"
#include "utils/saturating.hpp"

namespace qv::effects {

namespace {

constexpr std::uint32_t kTile = 32;

// Rounds up, so a side of 33 needs 2 tiles; the minimum of 1 keeps n - 1 in the tile lookup from
// wrapping.
std::uint32_t tiles_along(std::uint32_t side) { return std::max<std::uint32_t>((side + kTile - 1) / kTile, 1); }

// Looks just at the pins that resolve_puppet_warp_pins will use, so a bad number further down the
// list does no harm to the result.
bool pins_finite(const std::vector<PuppetPin>& pins) {
  for (std::size_t i = 0; i < pins.size() && i < 32; ++i) {
    const PuppetPin& p = pins[i];
    for (float v : {p.restX, p.restY, p.x, p.y, p.rotationDeg, p.depth})
      if (!std::isfinite(v)) return false;
  }
  return true;
}

// A place in the undeformed picture, in pixels and usually between them.
struct Sample {
  float x = 0, y = 0;
};

// The source place of p in the deepest covering triangle of its tile list, if any.
std::optional<Sample> source_of(const PuppetWarpMesh& mesh, const std::vector<std::uint32_t>& tiles,
                                std::uint32_t tile, float px, float py) {
  const std::uint32_t start = tiles[2 * tile], count = tiles[2 * tile + 1];
  std::optional<Sample> best;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Later triangles have greater keys, so the last covering one wins.
    const PuppetWarpTriangle& t = mesh.triangles[tiles[start + k]];
    const auto &a = t.deformed[0], &b = t.deformed[1], &c = t.deformed[2];
    // Twice the signed area of the deformed triangle. The negated test below also skips a den that
    // is not a number.
    const float den = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
    if (!(std::abs(den) >= 1e-6f)) continue;
    // Barycentric weights of the pixel. For corners (0,0), (10,0), (0,10) and the pixel (2,3), den
    // is 100 and the weights are 0.5, 0.2 and 0.3; the same weights applied to the rest corners
    // give the source place.
    const float w0 = ((b[1] - c[1]) * (px - c[0]) + (c[0] - b[0]) * (py - c[1])) / den;
    const float w1 = ((c[1] - a[1]) * (px - c[0]) + (a[0] - c[0]) * (py - c[1])) / den;
    const float w2 = 1.0f - w0 - w1;
    // The slack lets a pixel on a shared edge count as covered despite rounding, so no gaps open
    // between neighbours; if both accept it, the later one wins.
    if (!(w0 >= -1e-4f && w1 >= -1e-4f && w2 >= -1e-4f)) continue;
    best = Sample{w0 * t.rest[0][0] + w1 * t.rest[1][0] + w2 * t.rest[2][0],
                  w0 * t.rest[0][1] + w1 * t.rest[1][1] + w2 * t.rest[2][1]};
  }
  return best;
}

}  // namespace

// Lists a triangle in each tile that its bounding box touches, so a pixel tests a short list
// instead of the whole mesh. The box may reach tiles the triangle itself misses; source_of sorts
// that out.
std::vector<std::uint32_t> puppet_warp_tiles(const std::vector<PuppetWarpTriangle>& triangles, std::uint32_t width,
                                             std::uint32_t height) {
  const std::uint32_t tx = tiles_along(width), ty = tiles_along(height);
  std::vector<std::vector<std::uint32_t>> lists(std::size_t(tx) * ty);
  // Room for pixels that source_of accepts slightly outside an edge; a longest side of 1000 gives
  // 0.21 pixel.
  const float margin = float(std::max(width, height)) * 0.0002f + 0.01f;
  for (std::uint32_t i = 0; i < triangles.size(); ++i) {
    // Starts as an inverted box. If no corner has a usable x, or none a usable y, it stays
    // inverted and the test below skips the triangle.
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (const auto& v : triangles[i].deformed)
      for (int k = 0; k < 2; ++k)
        if (!std::isnan(v[k])) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    for (int k = 0; k < 2; ++k) lo[k] -= margin, hi[k] += margin;
    if (!(lo[1] < float(height)) || !(lo[0] < float(width)) || !(hi[0] >= 0) || !(hi[1] >= 0)) continue;
    // Saturating, so a corner far off the picture lands in the last tile.
    auto tile = [](float v, std::uint32_t n) {
      // With 4 tiles, 70.5 falls in tile 2, -5 in tile 0 and 1e12 in tile 3.
      return std::min(n - 1, saturating_cast<std::uint32_t>(std::trunc(std::max(v, 0.0f))) / kTile);
    };
    const std::uint32_t x0 = tile(lo[0], tx), x1 = tile(hi[0], tx), y0 = tile(lo[1], ty), y1 = tile(hi[1], ty);
    // Because i rises, the lists come out in increasing order, which the last-one-wins rule of
    // source_of needs.
    for (std::uint32_t y = y0; y <= y1; ++y)
      for (std::uint32_t x = x0; x <= x1; ++x) lists[std::size_t(y) * tx + x].push_back(i);
  }
  // The header words come first, so starts count from the beginning of the whole table. Two tiles
  // with lists of 3 and 1 give the headers (4, 3) and (7, 1). The start must be read before the
  // insert makes the table grow.
  std::vector<std::uint32_t> table(2 * lists.size());
  for (std::size_t t = 0; t < lists.size(); ++t) {
    table[2 * t] = std::uint32_t(table.size());
    table[2 * t + 1] = std::uint32_t(lists[t].size());
    table.insert(table.end(), lists[t].begin(), lists[t].end());
  }
  return table;
}

Bytes draw_puppet_warp(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const PuppetWarpMesh& mesh) {
  // A mesh with no triangles returns the picture itself, not a transparent one;
  // record_puppet_warp_kernel does the same.
  if (width == 0 || height == 0 || mesh.triangles.empty()) return pixels;
  const std::vector<std::uint32_t> tiles = puppet_warp_tiles(mesh.triangles, width, height);
  const std::uint32_t tx = tiles_along(width);
  const float w = float(width), h = float(height);
  Bytes out(pixels.size(), 0);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t(y) * width + x) * 4; };
  // A row writes its own bytes of out and just reads the shared mesh and tiles, so rows do not
  // depend on one another.
  for_each_row(height, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto s = source_of(mesh, tiles, (y / kTile) * tx + x / kTile, float(x), float(y));
      // Source places in the margin beyond the picture stay transparent; the small slack is for
      // rounding at the border and is clamped away before sampling.
      if (!s || !(s->x >= -1e-4f && s->x <= w - 1 + 1e-4f && s->y >= -1e-4f && s->y <= h - 1 + 1e-4f)) continue;
      std::uint8_t* dst = out.data() + (std::size_t(y) * width + x) * 4;
      if (!mesh.bilinear) {
        // The shader's round: halves to even.
        const auto nx = std::uint32_t(std::clamp(std::nearbyint(s->x), 0.0f, w - 1));
        const auto ny = std::uint32_t(std::clamp(std::nearbyint(s->y), 0.0f, h - 1));
        std::copy_n(at(nx, ny), 4, dst);
        continue;
      }
      const float sx = std::clamp(s->x, 0.0f, w - 1), sy = std::clamp(s->y, 0.0f, h - 1);
      const float fx = std::floor(sx), fy = std::floor(sy), dx = sx - fx, dy = sy - fy;
      const auto x0 = std::uint32_t(fx), y0 = std::uint32_t(fy);
      // In the last column or row the neighbour is the pixel itself, which keeps the read inside
      // the picture.
      const std::uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
      const std::uint8_t *a = at(x0, y0), *b = at(x1, y0), *c = at(x0, y1), *d = at(x1, y1);
      for (int i = 0; i < 4; ++i) {
        const float top = a[i] + (b[i] - a[i]) * dx, bottom = c[i] + (d[i] - c[i]) * dx;
        // Adding 0.5 before the cut to a byte rounds to nearest: 10 and 20 at dx 0.25 give 12.5,
        // stored as 13. Alpha is blended like the colours.
        dst[i] = std::uint8_t(std::clamp(top + (bottom - top) * dy + 0.5f, 0.0f, 255.0f));
      }
    }
  });
  return out;
}

Result<std::optional<PuppetWarpMesh>> puppet_warp_mesh_if_displaced(const PuppetWarpParameters& parameters,
                                                                    std::uint32_t width, std::uint32_t height) {
  // Comes before the size test, so bad pins are refused even on a one-pixel picture.
  if (!pins_finite(parameters.pins)) return Err{std::string("Puppet Warp: pins must be finite numbers")};
  if (width <= 1 || height <= 1) return std::optional<PuppetWarpMesh>{};
  const auto pins = resolve_puppet_warp_pins(parameters.pins, width, height);
  // Shifts up to 1e-4 pixel and turns up to 1e-4 radian count as standing still. Depth alone does
  // not count, as it merely orders triangles.
  const bool moved = std::any_of(pins.begin(), pins.end(), [](const ResolvedPuppetPin& p) {
    return std::abs(p.target[0] - p.rest[0]) > 1e-4f || std::abs(p.target[1] - p.rest[1]) > 1e-4f ||
           std::abs(p.rotation) > 1e-4f;
  });
  if (!moved) return std::optional<PuppetWarpMesh>{};
  auto mesh = solve_puppet_warp_mesh(width, height, parameters, pins);
  if (!mesh.ok()) return Err{std::move(mesh).error()};
  return std::optional<PuppetWarpMesh>{std::move(*mesh)};
}

Result<Bytes> apply_puppet_warp_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const PuppetWarpParameters& parameters) {
  if (pixels.size() != std::uint64_t(width) * height * 4)
    return Err{std::string("Puppet Warp image data size mismatch")};
  auto mesh = puppet_warp_mesh_if_displaced(parameters, width, height);
  if (!mesh.ok()) return Err{std::move(mesh).error()};
  if (!*mesh) return pixels;
  // Asked between solving and drawing, so a cancelled render skips the pixel loop.
  if (auto cancelled = check_render_cancelled("Puppet Warp cancelled"); !cancelled.ok())
    return Err{std::move(cancelled).error()};
  return draw_puppet_warp(pixels, width, height, **mesh);
}

Result<std::optional<gpu::GpuLayerBuffer>> record_puppet_warp_kernel(const PuppetWarpParameters& parameters,
                                                                     const ResidentKernelCall& call) {
  auto mesh = puppet_warp_mesh_if_displaced(parameters, call.width, call.height);
  if (!mesh.ok()) return Err{std::move(mesh).error()};
  // With nothing to draw, the input buffer is handed back without a dispatch, even where the
  // kernel is not available.
  if (!*mesh || (*mesh)->triangles.empty())
    return std::optional(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const auto* pipelines = call.registry.find("puppet_warp");
  if (!pipelines) return std::optional<gpu::GpuLayerBuffer>();
  if (!gpu::check_binding_size(call.ctx, std::uint64_t(call.width) * call.height * 4, "quorvane.gpu.puppet_warp.out")
           .ok())
    return std::optional<gpu::GpuLayerBuffer>();
  const auto& triangles = (*mesh)->triangles;
  // Sixteen floats a triangle in two halves of eight: the deformed corners, depth and a zero, then
  // the rest corners and two zeros. Records keep the mesh order, since the tile table refers to
  // triangles by index.
  std::vector<float> records;
  records.reserve(triangles.size() * gpu::kPuppetTriangleFloats);
  for (const PuppetWarpTriangle& t : triangles) {
    const auto &d = t.deformed, &r = t.rest;
    records.insert(records.end(), {d[0][0], d[0][1], d[1][0], d[1][1], d[2][0], d[2][1], t.depth, 0, r[0][0], r[0][1],
                                   r[1][0], r[1][1], r[2][0], r[2][1], 0, 0});
  }
  const gpu::PuppetWarpParams block{call.width, call.height, std::uint32_t(triangles.size()), (*mesh)->bilinear};
  auto out = gpu::dispatch_puppet_warp_kernel(*pipelines, call.ctx, call.encoder, block, records,
                                              puppet_warp_tiles(triangles, call.width, call.height), call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

}  // namespace qv::effects
