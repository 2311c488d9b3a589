/*
 * Blurs packed RGBA images one axis at a time, on the GPU or row by row on the CPU. Both GPU
 * functions check the weights and the input buffer before creating anything, upload the weights
 * and size their passes with the same helper. One runs a single axis; the other records x and then
 * y into the caller's encoder, with y reading the output of x. The CPU function does one axis a
 * call, so a full blur takes two calls, the second reading the first one's output.
 */
#include "gpu/rgba_blur.hpp"

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pixel_cpu.hpp"

namespace qv::gpu {

namespace {

constexpr uint32_t kRun = 4;  // pixels of a line an invocation blurs, as in the kernel

// Only the blurred axis is divided by kRun, rounding up so that a partial last run still gets an
// invocation: a 10 x 6 image gives a 3 x 6 grid for axis 0 and 10 x 2 for axis 1. The output size
// still counts 4 bytes for each pixel.
KernelPass axis_pass(const KernelPipelines& pipelines, std::string_view prefix, const AxisBlurParams& p) {
  const uint32_t width = p.axis == 0 ? (p.width + kRun - 1) / kRun : p.width;
  const uint32_t height = p.axis == 0 ? p.height : (p.height + kRun - 1) / kRun;
  return {pipelines, "main", pass_labels(prefix), uint64_t(p.width) * p.height * 4, width, height};
}

}  // namespace

Result<GpuLayerBuffer> encode_rgba_blur(const KernelPipelines& pipelines, const GpuContext& ctx,
                                        const AxisBlurParams& params, const BufferHandle& input,
                                        std::span<const float> weights) {
  if (auto s = check_blur_weights(params.radius, weights.size(), "rgba blur"); !s.ok()) return Err{s.error()};
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_rgba_blur"); !s.ok()) return Err{s.error()};
  auto w = create_storage_init(ctx, weights, "quorvane.gpu.rgba_blur.weights");
  if (!w.ok()) return Err{w.error()};
  auto out = run_kernel_pass(ctx, axis_pass(pipelines, "quorvane.gpu.rgba_blur", params), params_bytes(params),
                             {input, *w, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<GpuLayerBuffer> record_separable_rgba_blur(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, uint32_t width, uint32_t height,
                                                  const BufferHandle& input, uint32_t radius,
                                                  std::span<const float> weights) {
  if (auto s = check_blur_weights(radius, weights.size(), "rgba blur"); !s.ok()) return Err{s.error()};
  if (auto s = check_layer_input(input, width, height, "gpu_rgba_blur"); !s.ok()) return Err{s.error()};
  auto w = create_storage_init(ctx, weights, "quorvane.gpu.rgba_blur.weights");
  if (!w.ok()) return Err{w.error()};
  BufferHandle current = input;
  for (uint32_t axis = 0; axis < 2; ++axis) {
    const AxisBlurParams params{width, height, radius, axis};
    auto out = record_kernel_pass(
        ctx, encoder, axis_pass(pipelines, axis == 0 ? "quorvane.gpu.rgba_blur.x" : "quorvane.gpu.rgba_blur.y", params),
        params_bytes(params), {current, *w, nullptr});
    if (!out.ok()) return Err{out.error()};
    current = *out;
  }
  return GpuLayerBuffer{current, width, height};
}

void rgba_blur_cpu_rows(const AxisBlurParams& p, std::span<const float> weights, const uint32_t* in, uint32_t* out,
                        uint32_t y0, uint32_t y1) {
  const int r = int(p.radius);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      float acc[3] = {0, 0, 0};
      for (int k = -r; k <= r; ++k) {
        // Coordinates are signed so that x + k can go below zero before the clamp repeats the edge
        // pixel: at x = 0 with radius 2, the taps -2, -1 and 0 all read column 0.
        const int tx = p.axis == 0 ? std::clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
        const int ty = p.axis == 0 ? int(y) : std::clamp(int(y) + k, 0, int(p.height) - 1);
        const cpu::Rgba tap = cpu::unpack_rgba(in[size_t(ty) * p.width + size_t(tx)]);
        const float w = weights[size_t(k + r)];
        acc[0] = acc[0] + tap.r * w, acc[1] = acc[1] + tap.g * w, acc[2] = acc[2] + tap.b * w;
      }
      const size_t i = size_t(y) * p.width + x;
      // Alpha comes unblurred from the centre pixel. `out` must not overlap `in`, because later
      // pixels still read the original neighbours.
      out[i] = cpu::pack_rgba({acc[0], acc[1], acc[2], cpu::unpack_rgba(in[i]).a});
    }
}

}  // namespace qv::gpu
