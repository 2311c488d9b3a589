/*
 * Composites a table of shapes over an RGBA8 layer, either as one recorded compute pass or as a
 * parallel loop over the pixels on the CPU. On the CPU, a pixel centre is turned into a shape's
 * own frame, measured as a signed distance (negative inside), mapped to a coverage from 0 to 1 and
 * blended, so later shapes lie on top of earlier ones. The GPU path checks the layer, uploads the
 * table and leaves the rest to record_kernel_pass. Both paths read the input and write a separate
 * result.
 */
#include "gpu/primitive/shape_kernel.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

// Written as the kernel writes them, operation for operation (this unit has no contraction).
float shape_box_distance(float lx, float ly, float hx, float hy) {
  // With half extents 10 and 5, the point (13, 9) gives q = (3, 4) and a distance of 5; the point
  // (8, 0) gives q = (-2, -5) and -2, the depth to the nearest side.
  const float qx = std::abs(lx) - hx, qy = std::abs(ly) - hy;
  const float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
  return std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f);
}

float shape_ellipse_distance(float lx, float ly, float hx, float hy) {
  // A flat ellipse would divide by zero; the huge distance gives it no coverage.
  if (hx <= 0 || hy <= 0) return std::numeric_limits<float>::max();
  const float ax = lx / hx, ay = ly / hy;
  const float k0 = std::sqrt(ax * ax + ay * ay);
  const float bx = lx / (hx * hx), by = ly / (hy * hy);
  const float k1 = std::sqrt(bx * bx + by * by);
  // At the centre both k0 and k1 are zero, so the quotient has no value; the shorter radius is the
  // depth there.
  if (k1 <= 1e-12f) return -std::min(hx, hy);
  // A first-order estimate, exact on the axes: radii 4 and 2 with the point (6, 0) give k0 = 1.5,
  // k1 = 0.375 and a distance of 2.
  return k0 * (k0 - 1.0f) / k1;
}

float shape_polygon_distance(const ShapePrimitive& s, float px, float py, uint32_t n) {
  if (n < 3) return std::numeric_limits<float>::max();
  const float w0x = px - s.verts[0][0], w0y = py - s.verts[0][1];
  float d2 = w0x * w0x + w0y * w0y;
  float sign = 1;
  // j trails i by one, starting at the last vertex, so the closing edge is included.
  for (uint32_t i = 0, j = n - 1; i < n; j = i, ++i) {
    const float vix = s.verts[i][0], viy = s.verts[i][1];
    const float ex = s.verts[j][0] - vix, ey = s.verts[j][1] - viy;
    const float wx = px - vix, wy = py - viy;
    const float len2 = ex * ex + ey * ey;
    // Two equal neighbouring vertices make an edge of no length, which is measured as a point.
    const float t = len2 > 0 ? std::clamp((wx * ex + wy * ey) / len2, 0.0f, 1.0f) : 0.0f;
    const float bx = wx - ex * t, by = wy - ey * t;
    d2 = std::min(d2, bx * bx + by * by);
    // An odd number of edge crossings leaves the sign negative, meaning inside. Pairing >= with <
    // keeps a vertex level with the point from counting twice.
    const bool c1 = py >= viy, c2 = py < s.verts[j][1], c3 = ex * wy > ey * wx;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
  }
  return sign * std::sqrt(d2);
}

std::uint8_t shape_pack(float v) { return std::uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); }

void shape_pixel(std::span<const ShapePrimitive> table, uint32_t x, uint32_t y, const std::uint8_t* in,
                 std::uint8_t* out) {
  float dst[4] = {float(in[0]) / 255.0f, float(in[1]) / 255.0f, float(in[2]) / 255.0f, float(in[3]) / 255.0f};
  bool painted = false;
  const float px = float(x) + 0.5f, py = float(y) + 0.5f;
  for (const ShapePrimitive& s : table) {
    const float dx = px - s.cx, dy = py - s.cy;
    // Tested before the rotation, so bbox_half must reach around the turned shape and its soft
    // edge, or they are cut off.
    if (std::abs(dx) > s.bbox_half || std::abs(dy) > s.bbox_half) continue;
    const float lx = dx * s.cos + dy * s.sin;
    const float ly = -dx * s.sin + dy * s.cos;
    float d;
    // Vertices are in the shape's own frame, relative to its centre; rectangles and lines share
    // the box.
    if (s.kind == kShapeEllipse)
      d = shape_ellipse_distance(lx, ly, s.hx, s.hy);
    else if (s.kind >= kShapeTriangle)
      d = shape_polygon_distance(s, lx, ly, std::min<uint32_t>(s.vertex_count, kMaxShapeVertices));
    else
      d = shape_box_distance(lx, ly, s.hx, s.hy);
    // The stroke lies wholly inside the edge. At width 4, d = -1 stays -1 (painted), while d = -5
    // becomes 1 (hollow).
    if (s.fill == 0 && s.kind != kShapeLine) {
      const float half_w = s.stroke_width * 0.5f;
      d = std::abs(d + half_w) - half_w;
    }
    float coverage;
    if (s.softness > 0) {
      // The edge fades over twice the softness: full at d = -softness, half at 0, none at
      // +softness.
      const float t = std::clamp((s.softness - d) / (2.0f * s.softness), 0.0f, 1.0f);
      coverage = t * t * (3.0f - 2.0f * t);
    } else if (s.anti_alias != 0) {
      coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
    } else {
      coverage = d <= 0 ? 1.0f : 0.0f;
    }
    if (coverage <= 0) continue;
    const float a = coverage * s.a;
    if (a <= 0.0001f) continue;
    painted = true;
    const float o = 1.0f - a;
    dst[0] = s.r * a + dst[0] * o;
    dst[1] = s.g * a + dst[1] * o;
    dst[2] = s.b * a + dst[2] * o;
    // Alpha builds up as a union: 0.5 over 0.5 gives 0.75.
    dst[3] = 1.0f - (1.0f - dst[3]) * o;
  }
  if (!painted) {
    std::copy(in, in + 4, out);
    return;
  }
  for (int c = 0; c < 4; ++c) out[c] = shape_pack(dst[c]);
}

}  // namespace

Result<BufferHandle> dispatch_shape_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                           CommandEncoder& encoder, std::span<const ShapePrimitive> table,
                                           const BufferHandle& input, uint32_t width, uint32_t height) {
  // Runs before the empty-table return, so a bad input is an error even with nothing to draw.
  if (auto s = check_layer_input(input, width, height, "gpu_shape"); !s.ok()) return Err{s.error()};
  if (table.empty()) return input;
  const KernelPipelines* kernel = registry.find("shape");
  if (!kernel) return Err{std::string("gpu_shape: the pipeline registry has no shape kernel")};
  // The records are uploaded byte for byte, so the struct's field order and size are the kernel's
  // input format.
  auto shapes = create_buffer_init(
      ctx, {reinterpret_cast<const uint8_t*>(table.data()), table.size() * sizeof(ShapePrimitive)},
      STORAGE | COPY_DST, "quorvane.gpu.shape.table");
  if (!shapes.ok()) return Err{shapes.error()};
  const ShapeParams params{width, height, uint32_t(table.size()), 0};
  const KernelPass pass{*kernel, "main", pass_labels("quorvane.gpu.shape"), uint64_t(width) * height * 4, width,
                        height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, *shapes, nullptr});
}

Bytes composite_shapes_cpu(const Bytes& pixels, uint32_t width, uint32_t height,
                           std::span<const ShapePrimitive> table) {
  Bytes out = pixels;
  if (table.empty()) return out;
  // Rows can run in parallel because a pixel reads only the source and writes its own four bytes.
  // The source must hold width x height x 4 bytes.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height), [&](const tbb::blocked_range<uint32_t>& rows) {
    for (uint32_t y = rows.begin(); y < rows.end(); ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const std::size_t at = (std::size_t(y) * width + x) * 4;
        shape_pixel(table, x, y, pixels.data() + at, out.data() + at);
      }
  });
  return out;
}

}  // namespace qv::gpu
