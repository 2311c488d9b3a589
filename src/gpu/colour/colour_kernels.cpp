/*
 * Records the compute passes of the colour effects into an encoder owned by the caller, so nothing
 * here submits work. The gradient map and the LUT differ only in their table and parameter block,
 * and share one helper that uploads the table and records a single pass. Colour replace builds its
 * own bind groups, because its passes hand two mask buffers back and forth. In each entry point
 * the input is checked against the width and height of the parameters before a buffer is created,
 * and the first failure ends the call with its error.
 */
#include "gpu/colour/colour_kernels.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

// One table kernel pass: block, input, table, output.
Result<GpuLayerBuffer> table_pass(const KernelPipelines& pipelines, const GpuContext& ctx, CommandEncoder& encoder,
                                  std::string_view prefix, std::span<const uint8_t> params, uint32_t width,
                                  uint32_t height, const BufferHandle& input, std::span<const uint8_t> table) {
  if (auto s = check_layer_input(input, width, height, prefix); !s.ok()) return Err{s.error()};
  auto lut = create_buffer_init(ctx, table, STORAGE | COPY_DST, std::string(prefix) + ".lut");
  if (!lut.ok()) return Err{lut.error()};
  // The output takes four bytes a pixel. Widening the first factor keeps the product in 64 bits:
  // 65536 x 65536 pixels would wrap to 0 in 32.
  const KernelPass pass{pipelines, "main", pass_labels(prefix), uint64_t(width) * height * 4, width, height};
  // The null handle holds the place of the output buffer, which the pass creates and returns.
  auto out = record_kernel_pass(ctx, encoder, pass, params, {input, *lut, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, width, height};
}

}  // namespace

Result<GpuLayerBuffer> dispatch_gradient_map_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                    CommandEncoder& encoder, const GradientMapParams& params,
                                                    const BufferHandle& input, std::span<const uint32_t, 256> lut) {
  return table_pass(pipelines, ctx, encoder, "quorvane.gpu.gradient_map", params_bytes(params), params.width,
                    params.height, input, {reinterpret_cast<const uint8_t*>(lut.data()), lut.size_bytes()});
}

Result<GpuLayerBuffer> dispatch_lut_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                           CommandEncoder& encoder, const LutParams& params, const BufferHandle& input,
                                           std::span<const float> rows) {
  // Widened before cubing, since a size of 2048 already gives 2^33 rows. A cube of size 33 needs
  // 35937 rows, so 143748 floats; any kind other than 0 needs just `lut_size` rows.
  const uint64_t n = params.lut_size;
  const uint64_t expected = params.lut_kind == 0 ? n * n * n : n;
  // Comparing floats rather than rows also refuses a span that ends in the middle of a row. The
  // message divides by 4 and so rounds such a row away.
  if (n < 2 || rows.size() != expected * 4)
    return Err{"quorvane.gpu.lut: " + std::to_string(rows.size() / 4) + " rows do not make a table of size " +
               std::to_string(n)};
  return table_pass(pipelines, ctx, encoder, "quorvane.gpu.lut", params_bytes(params), params.width, params.height,
                    input, {reinterpret_cast<const uint8_t*>(rows.data()), rows.size_bytes()});
}

Result<GpuLayerBuffer> dispatch_color_replace_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const ColorReplaceParams& params,
                                                     const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.color_replace";
  if (auto s = check_layer_input(input, params.width, params.height, prefix); !s.ok()) return Err{s.error()};
  const uint64_t bytes = uint64_t(params.width) * params.height * 4;
  auto mask_a = create_output_buffer(ctx, bytes, prefix + ".mask_a");
  if (!mask_a.ok()) return Err{mask_a.error()};
  auto mask_b = create_output_buffer(ctx, bytes, prefix + ".mask_b");
  if (!mask_b.ok()) return Err{mask_b.error()};
  auto out = create_output_buffer(ctx, bytes, prefix + ".out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, params, prefix + ".params");
  if (!block.ok()) return Err{block.error()};
  // Each entry point with its mask direction: read from the first, write the second.
  const auto pass = [&](const char* entry, const BufferHandle& from, const BufferHandle& to) -> Status<> {
    auto pipeline = pipelines.entry(entry);
    if (!pipeline) return Err{prefix + " has no entry point " + entry};
    // Every entry point binds the same five buffers in the same order, so one layout serves them
    // all and only the two masks change places.
    auto group =
        create_bind_group(ctx, pipelines.layout, {*block, input, from, to, *out}, prefix + "." + entry + ".bg");
    if (!group.ok()) return Err{group.error()};
    encoder.dispatch(pipeline, *group, workgroups_16(params.width), workgroups_16(params.height), 1,
                     prefix + "." + entry + ".pass");
    return ok_unit;
  };
  // `mask_b` merely fills the read slot here, as no pass has written it yet.
  if (auto s = pass("build_mask", *mask_b, *mask_a); !s.ok()) return Err{s.error()};
  // Each round goes from `mask_a` to `mask_b` and back, so the finished mask is in `mask_a` with
  // or without feathering and the last pass can read it from there. That makes six dispatches with
  // feathering and two without.
  if (params.feather != 0)
    for (int round = 0; round < 2; ++round) {
      if (auto s = pass("blur_x", *mask_a, *mask_b); !s.ok()) return Err{s.error()};
      if (auto s = pass("blur_y", *mask_b, *mask_a); !s.ok()) return Err{s.error()};
    }
  if (auto s = pass("apply", *mask_a, *mask_b); !s.ok()) return Err{s.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<GpuLayerBuffer> dispatch_surface_holdouts_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const SurfaceHoldoutsParams& params,
                                                        const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.surface_holdouts";
  if (auto s = check_layer_input(input, params.width, params.height, prefix); !s.ok()) return Err{s.error()};
  return record_picture_pass(pipelines, ctx, encoder, prefix, params, {input, nullptr});
}

}  // namespace qv::gpu
