/*
 * Copies, scales and cell-averages packed RGBA8 images, once as GPU passes and once as plain loops
 * over 32-bit words. The GPU functions check their inputs, describe one pass by entry point,
 * labels, output bytes and output size, then wrap the resulting buffer with its dimensions.
 * Placing records into the caller's encoder, resizing runs on its own, and the cell resize does
 * either. The CPU functions write into memory the caller has allocated, and share no state with
 * the GPU path.
 */
#include "gpu/place_resize.hpp"

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pixel_cpu.hpp"

namespace qv::gpu {

const char* resize_entry(ResizeMode mode) {
  switch (mode) {
    case ResizeMode::Downsample:
      return "downsample";
    case ResizeMode::Upsample:
      return "upsample";
    // Nearest lands here, as would any value outside the enum, so a pointer to a valid name is
    // returned in every case.
    default:
      return "nearest";
  }
}

const char* cell_resize_entry(CellResizeMode mode) {
  return mode == CellResizeMode::Downsample ? "downsample" : "nearest_upsample";
}

Result<GpuLayerBuffer> dispatch_place_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                             CommandEncoder& encoder, const PlaceParams& params,
                                             const BufferHandle& source) {
  if (auto s = check_layer_input(source, params.src_width, params.src_height, "gpu_place"); !s.ok())
    return Err{s.error()};
  const KernelPass pass{pipelines,
                        "main",
                        pass_labels("quorvane.gpu.place"),
                        uint64_t(params.dst_width) * params.dst_height * 4,
                        params.dst_width,
                        params.dst_height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {source, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.dst_width, params.dst_height};
}

Result<GpuLayerBuffer> dispatch_resize_kernel(const KernelPipelines& pipelines, const GpuContext& ctx, ResizeMode mode,
                                              const BufferHandle& input, const LayerResizeParams& size) {
  if (auto s = check_fill_from(size.in_width, size.in_height, size.out_width, size.out_height, "gpu_resize:"); !s.ok())
    return Err{s.error()};
  if (auto s = check_layer_input(input, size.in_width, size.in_height, "gpu_resize"); !s.ok()) return Err{s.error()};
  const KernelPass pass{pipelines,
                        resize_entry(mode),
                        pass_labels("quorvane.gpu.resize"),
                        uint64_t(size.out_width) * size.out_height * 4,
                        size.out_width,
                        size.out_height};
  auto out = run_kernel_pass(ctx, pass, params_bytes(size), {input, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, size.out_width, size.out_height};
}

Result<GpuLayerBuffer> dispatch_dither_cell_resize(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CellResizeMode mode, const BufferHandle& input,
                                                   const BufferHandle& original, const CellResizeParams& params,
                                                   const std::string& output_label, CommandEncoder* encoder) {
  const auto& p = params;
  if (auto s = check_fill_from(p.in_width, p.in_height, p.out_width, p.out_height, "gpu_cell_resize:"); !s.ok())
    return Err{s.error()};
  if (auto s = check_layer_input(input, p.in_width, p.in_height, "gpu_cell_resize"); !s.ok()) return Err{s.error()};
  // A local handle, because the downsample may have to put a placeholder in its place.
  BufferHandle orig = original;
  if (mode == CellResizeMode::NearestUpsample) {
    // The upsample takes its alpha from this image, so it must exist and match the output size,
    // not the input size.
    if (!orig) return Err{"gpu_cell_resize: the nearest upsample needs the full-size original"};
    if (auto s = check_layer_input(orig, p.out_width, p.out_height, "gpu_cell_resize"); !s.ok()) return Err{s.error()};
  } else if (!orig) {
    // The pass binds three buffers in either mode; four bytes are enough to fill the third slot
    // when the downsample is given no original.
    auto placeholder = create_buffer(ctx, 4, STORAGE, "quorvane.gpu.resize.cell.orig");
    if (!placeholder.ok()) return Err{placeholder.error()};
    orig = *placeholder;
  }
  PassLabels labels = pass_labels("quorvane.gpu.resize.cell");
  labels.output = output_label;
  const KernelPass pass{pipelines,         cell_resize_entry(mode),
                        std::move(labels), uint64_t(p.out_width) * p.out_height * 4,
                        p.out_width,       p.out_height};
  // With an encoder the pass is merely recorded, and the returned buffer has no pixels until the
  // caller submits.
  auto out = encoder ? record_kernel_pass(ctx, *encoder, pass, params_bytes(p), {input, nullptr, orig})
                     : run_kernel_pass(ctx, pass, params_bytes(p), {input, nullptr, orig});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, p.out_width, p.out_height};
}

void place_cpu(const PlaceParams& p, const uint32_t* source, uint32_t* dest) {
  for (uint32_t dy = 0; dy < p.dst_height; ++dy)
    for (uint32_t dx = 0; dx < p.dst_width; ++dx) {
      // Maps each destination pixel back to the source. Signed 64-bit arithmetic keeps a negative
      // result negative, so the bounds test can reject it: with offset 3, dx 0 gives -3 and stays
      // transparent; with offset -3 it reads column 3.
      const int64_t sx = int64_t(dx) - p.offset_x, sy = int64_t(dy) - p.offset_y;
      const bool inside = sx >= 0 && sy >= 0 && sx < p.src_width && sy < p.src_height;
      dest[size_t(dy) * p.dst_width + dx] = inside ? source[size_t(sy) * p.src_width + size_t(sx)] : 0u;
    }
}

void resize_cpu(ResizeMode mode, const LayerResizeParams& s, const uint32_t* in, uint32_t* out) {
  // Returning early also protects the code below, where in_width - 1 would wrap around for an
  // empty input.
  if (s.in_width == 0 || s.in_height == 0) {
    std::fill_n(out, size_t(s.out_width) * s.out_height, 0u);
    return;
  }
  const float sx = float(s.in_width) / float(s.out_width), sy = float(s.in_height) / float(s.out_height);
  const auto at = [&](uint32_t x, uint32_t y) { return cpu::unpack_rgba(in[size_t(y) * s.in_width + x]); };
  for (uint32_t oy = 0; oy < s.out_height; ++oy)
    for (uint32_t ox = 0; ox < s.out_width; ++ox) {
      uint32_t& dst = out[size_t(oy) * s.out_width + ox];
      if (mode == ResizeMode::Nearest) {
        // Samples at the output pixel's centre: from 4 to 2 columns the scale is 2, so ox 0 reads
        // column 1 and ox 1 reads column 3. The min keeps float rounding from stepping past the
        // last column.
        const uint32_t x = std::min(uint32_t(std::floor((float(ox) + 0.5f) * sx)), s.in_width - 1);
        const uint32_t y = std::min(uint32_t(std::floor((float(oy) + 0.5f) * sy)), s.in_height - 1);
        dst = in[size_t(y) * s.in_width + x];
      } else if (mode == ResizeMode::Downsample) {
        // The box runs from the floor of its left edge to the ceiling of its right edge, so a
        // pixel cut by an edge counts fully in both neighbours. From 5 to 2 columns, ox 0 averages
        // columns 0 to 2 and ox 1 averages 2 to 4.
        const uint32_t x0 = uint32_t(std::floor(float(ox) * sx)), y0 = uint32_t(std::floor(float(oy) * sy));
        const uint32_t x1 = std::min(std::max(uint32_t(std::ceil(float(ox + 1) * sx)), x0 + 1), s.in_width);
        const uint32_t y1 = std::min(std::max(uint32_t(std::ceil(float(oy + 1) * sy)), y0 + 1), s.in_height);
        cpu::Rgba sum{0, 0, 0, 0};
        float count = 0;
        for (uint32_t y = y0; y < y1; ++y)
          for (uint32_t x = x0; x < x1; ++x) {
            const cpu::Rgba t = at(x, y);
            sum = {sum.r + t.r, sum.g + t.g, sum.b + t.b, sum.a + t.a};
            count = count + 1;
          }
        // Each channel is averaged by itself, without weighting colour by alpha; the floor of 1
        // avoids dividing by zero if a box comes out empty.
        const float n = std::max(count, 1.0f);
        dst = cpu::pack_rgba({sum.r / n, sum.g / n, sum.b / n, sum.a / n});
      } else {
        // The half-pixel shifts line up the pixel centres of both sizes. From 2 to 4 columns, ox 1
        // gives fx 0.25, which mixes three quarters of column 0 with one quarter of column 1.
        const float fx = (float(ox) + 0.5f) * sx - 0.5f, fy = (float(oy) + 0.5f) * sy - 0.5f;
        const float bx = std::floor(fx), by = std::floor(fy);
        // Clamps as a signed integer, because the floor can be -1 at the left or top edge and
        // converting a negative float straight to unsigned is undefined. There both samples become
        // the same edge pixel, so the weight has no effect.
        const auto clamp_to = [](float v, uint32_t n) {
          return uint32_t(std::clamp(int64_t(v), int64_t(0), int64_t(n) - 1));
        };
        const uint32_t x0 = clamp_to(bx, s.in_width), x1 = clamp_to(bx + 1, s.in_width);
        const uint32_t y0 = clamp_to(by, s.in_height), y1 = clamp_to(by + 1, s.in_height);
        const float tx = fx - bx, ty = fy - by;
        const cpu::Rgba a = at(x0, y0), b = at(x1, y0), c = at(x0, y1), d = at(x1, y1);
        const auto lerp = [](float u, float v, float t) { return u + (v - u) * t; };
        const auto mix2 = [&](float pa, float pb, float pc, float pd) {
          return lerp(lerp(pa, pb, tx), lerp(pc, pd, tx), ty);
        };
        dst = cpu::pack_rgba(
            {mix2(a.r, b.r, c.r, d.r), mix2(a.g, b.g, c.g, d.g), mix2(a.b, b.b, c.b, d.b), mix2(a.a, b.a, c.a, d.a)});
      }
    }
}

void dither_cell_resize_cpu(CellResizeMode mode, const CellResizeParams& p, const uint32_t* in,
                            const uint32_t* original, uint32_t* out) {
  if (p.in_width == 0 || p.in_height == 0) {
    std::fill_n(out, size_t(p.out_width) * p.out_height, 0u);
    return;
  }
  // A cell of 0 is treated as 1, which keeps the divisions below defined.
  const uint32_t cell = std::max(p.cell, 1u);
  for (uint32_t y = 0; y < p.out_height; ++y)
    for (uint32_t x = 0; x < p.out_width; ++x) {
      uint32_t& dst = out[size_t(y) * p.out_width + x];
      if (mode == CellResizeMode::NearestUpsample) {
        const uint32_t sx = std::min(x / cell, p.in_width - 1), sy = std::min(y / cell, p.in_height - 1);
        // Colour comes from the small image's low three bytes, alpha from the full-size original's
        // top byte. The original must therefore hold a word for every output pixel in this mode;
        // the downsample does not touch it.
        dst = (in[size_t(sy) * p.in_width + sx] & 0x00FFFFFFu) | (original[size_t(y) * p.out_width + x] & 0xFF000000u);
        continue;
      }
      uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
      // Cells at the right and bottom edges are cut to the input: width 10 with cell 4 leaves
      // columns 8 and 9 for x 2. The 64-bit product cannot wrap for large coordinates.
      const uint64_t x_end = std::min<uint64_t>(uint64_t(x) * cell + cell, p.in_width);
      const uint64_t y_end = std::min<uint64_t>(uint64_t(y) * cell + cell, p.in_height);
      for (uint64_t sy = uint64_t(y) * cell; sy < y_end; ++sy)
        for (uint64_t sx = uint64_t(x) * cell; sx < x_end; ++sx, ++n) {
          const uint32_t w = in[sy * p.in_width + sx];
          for (int c = 0; c < 4; ++c) sum[c] += (w >> (8 * c)) & 0xFFu;
        }
      // Divides by the pixels actually visited, so a cut cell is not darkened. A cell wholly
      // outside the input has n 0 and gives transparent black.
      const uint32_t d = std::max(n, 1u);
      // Integer division drops the remainder: 255 and 254 average to 254. Each quotient is at most
      // 255, so the shifted channels do not overlap.
      dst = sum[0] / d | (sum[1] / d) << 8 | (sum[2] / d) << 16 | (sum[3] / d) << 24;
    }
}

}  // namespace qv::gpu
