/*
 * Maps output pixels back to the input through flip, quarter turn and rotation about the anchor,
 * then blends four neighbouring texels. The GPU route checks the input, records one pass into the
 * caller's encoder and leaves submission to the caller. The CPU route runs the mapping per pixel
 * over rows in parallel; rows write separate bytes, so they need no locking.
 */
#include "gpu/transform/crop_kernel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

// Gives transparent black outside the input, so a sample near the border fades out instead of
// repeating the edge.
std::array<float, 4> crop_tap(const uint8_t* src, const CropParams& m, float x, float y) {
  if (x < 0 || y < 0 || x >= float(m.in_width) || y >= float(m.in_height)) return {0, 0, 0, 0};
  const uint8_t* p = src + (size_t(y) * m.in_width + size_t(x)) * 4;
  return {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
}

void crop_pixel(const CropParams& m, const uint8_t* src, uint32_t ox, uint32_t oy, uint8_t* out) {
  float px = float(ox) + 0.5f, py = float(oy) + 0.5f;
  // The mapping runs from output to input, so the flip, applied last to the picture, is undone
  // first.
  if (m.flip_horizontal) px = float(m.out_width) - px;
  if (m.flip_vertical) py = float(m.out_height) - py;
  float rx = px, ry = py;
  // For a clockwise quarter turn the output's top left pixel (0.5, 0.5) reads the window at (0.5,
  // rect_h - 0.5), its bottom left.
  if (m.canvas_rotate == 1) rx = py, ry = m.rect_h - px;
  else if (m.canvas_rotate == 2) rx = m.rect_w - px, ry = m.rect_h - py;
  else if (m.canvas_rotate == 3) rx = m.rect_w - py, ry = px;
  const float dx = rx - m.anchor_local_x, dy = ry - m.anchor_local_y;
  const float sx = m.cos_t * dx - m.sin_t * dy + m.anchor_world_x, sy = m.sin_t * dx + m.cos_t * dy + m.anchor_world_y;
  // Written so that a point that is no number lies outside too.
  if (!(sx >= 0 && sy >= 0 && sx < float(m.in_width) && sy < float(m.in_height))) return;
  // Texel centres lie at i + 0.5; taking off the half makes x0 the texel to the left and tx its
  // neighbour's weight.
  const float fx = sx - 0.5f, fy = sy - 0.5f;
  const float x0 = std::floor(fx), y0 = std::floor(fy), tx = fx - x0, ty = fy - y0;
  const auto a = crop_tap(src, m, x0, y0), b = crop_tap(src, m, x0 + 1, y0), c = crop_tap(src, m, x0, y0 + 1),
             d = crop_tap(src, m, x0 + 1, y0 + 1);
  for (int i = 0; i < 4; ++i) {
    const float top = a[i] + (b[i] - a[i]) * tx, bottom = c[i] + (d[i] - c[i]) * tx;
    // Adding 0.5 before the truncating cast rounds to the nearest byte.
    out[i] = uint8_t(std::clamp(top + (bottom - top) * ty + 0.5f, 0.0f, 255.0f));
  }
}

}  // namespace

Result<GpuLayerBuffer> dispatch_crop_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                            CommandEncoder& encoder, const CropParams& params,
                                            const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.crop";
  if (auto s = check_layer_input(input, params.in_width, params.in_height, prefix); !s.ok()) return Err{s.error()};
  const KernelPass pass{pipelines, "main", pass_labels(prefix), uint64_t(params.out_width) * params.out_height * 4,
                        params.out_width, params.out_height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.out_width, params.out_height};
}

void crop_cpu(const CropParams& params, const uint8_t* in, uint8_t* out) {
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, params.out_height), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t y = r.begin(); y < r.end(); ++y)
      for (uint32_t x = 0; x < params.out_width; ++x)
        crop_pixel(params, in, x, y, out + (size_t(y) * params.out_width + x) * 4);
  });
}

}  // namespace qv::gpu
