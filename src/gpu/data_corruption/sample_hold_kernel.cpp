/*
 * Records the sample-and-hold pass: it checks the layer and the offset table, creates the output,
 * parameter and offset buffers, binds them with the input and adds one dispatch to the caller's
 * encoder. Nothing is submitted here, so the returned buffer has its pixels only after the caller
 * submits that encoder.
 */
#include "gpu/data_corruption/sample_hold_kernel.hpp"

#include <algorithm>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_sample_hold_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const SampleHoldParams& params,
                                                   std::span<const int32_t> minor_offsets, const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_sample_hold"); !s.ok()) return Err{s.error()};
  // The table's length follows the axis the lines run along: a 640 by 360 layer needs 640 entries
  // with major_x set and 360 without.
  if (minor_offsets.size() != (params.major_x ? params.width : params.height))
    return Err{"gpu_sample_hold: one minor offset per major step is needed"};
  auto main = pipelines.entry("main");
  if (!main) return Err{"gpu_sample_hold: no main entry point"};
  // Widened to 64 bits before the multiply, so a large layer's byte count does not wrap.
  auto out = create_output_buffer(ctx, uint64_t(params.width) * params.height * 4, "quorvane.gpu.sample_hold.out");
  if (!out.ok()) return Err{out.error()};
  auto uniform = create_params_buffer(ctx, params, "quorvane.gpu.sample_hold.params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto offsets =
      create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(minor_offsets.data()), minor_offsets.size_bytes()},
                         STORAGE | COPY_DST, "quorvane.gpu.sample_hold.minor_offsets");
  if (!offsets.ok()) return Err{offsets.error()};
  auto group =
      create_bind_group(ctx, pipelines.layout, {*uniform, input, *out, *offsets}, "quorvane.gpu.sample_hold.bg");
  if (!group.ok()) return Err{group.error()};
  const auto [gx, gy] = workgroups_64_folded(params.n_lines);
  encoder.dispatch(main, *group, gx, gy, 1, "quorvane.gpu.sample_hold.pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
