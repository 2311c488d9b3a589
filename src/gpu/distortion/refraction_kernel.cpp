/*
 * Records the scan that moves pixels along sheared lines, into the caller's encoder. The pass is
 * assembled by hand here: the output, params and offset buffers are created, bound as one group,
 * and the output is cleared before the dispatch writes to it.
 */
#include "gpu/distortion/refraction_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_refraction_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const RefractionParams& params,
                                                  std::span<const int32_t> minor_offsets, const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.refraction";
  if (auto s = check_layer_input(input, params.width, params.height, prefix); !s.ok()) return Err{s.error()};
  // The major axis is x when major_x is set: an 800 x 600 image then needs 800 offsets, and 600
  // otherwise.
  if (minor_offsets.size() != (params.major_x ? params.width : params.height))
    return Err{prefix + ": one minor offset per major step is needed"};
  auto main = pipelines.entry("main");
  if (!main) return Err{prefix + ": no main entry point"};
  // Pixels no line reaches keep the output's zero.
  auto out = create_output_buffer(ctx, uint64_t(params.width) * params.height * 4, prefix + ".out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, params, prefix + ".params");
  if (!block.ok()) return Err{block.error()};
  static constexpr int32_t kNone[1] = {0};
  auto offsets = create_checked_storage(ctx, minor_offsets.empty() ? std::span<const int32_t>(kNone) : minor_offsets,
                                        prefix + ".minor_offsets");
  if (!offsets.ok()) return Err{offsets.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*block, input, *out, *offsets}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  // Recorded ahead of the dispatch, whose barrier waits for the fill, so the zeros cannot land on
  // top of the shader's pixels.
  encoder.fill_zero(*out);
  const auto [gx, gy] = workgroups_64_folded(params.n_lines);
  encoder.dispatch(main, *group, gx, gy, 1, prefix + ".pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
