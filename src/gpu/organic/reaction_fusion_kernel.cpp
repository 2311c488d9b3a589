/*
 * Records the fusion pattern into the caller's encoder as up to five compute passes that share one
 * bind group. Parameters decide which of them run: source influence adds the three source passes,
 * some output modes add the field pass, and the output pass comes last in each case. The order
 * matters, as the later passes work on what the earlier ones leave in the shared buffers.
 */
#include "gpu/organic/reaction_fusion_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_reaction_fusion_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                       CommandEncoder& encoder, const FusionPatternParams& params,
                                                       const BufferHandle& input, std::span<const uint32_t, 256> palette) {
  const std::string prefix = "quorvane.gpu.reaction_fusion";
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_reaction_fusion"); !s.ok())
    return Err{s.error()};
  const auto main = pipelines.entry("main"), field_pass = pipelines.entry("generate_field"),
             source = pipelines.entry("prepare_source"), blur_x = pipelines.entry("blur_x"),
             blur_y = pipelines.entry("blur_y");
  // All five must exist, even those that the parameters leave out of this call.
  if (!main || !field_pass || !source || !blur_x || !blur_y)
    return Err{std::string("gpu_reaction_fusion: an entry point is missing")};
  const uint64_t pixels = uint64_t(params.width) * params.height;
  auto out = create_output_buffer(ctx, pixels * 4, prefix + ".out");
  if (!out.ok()) return Err{out.error()};
  const bool gradient_modes = params.output_mode >= 6 && params.output_mode <= 9;
  // The layout has a slot for each buffer, so one that no recorded pass needs is still created, at
  // a single word.
  auto field = create_output_buffer(ctx, gradient_modes ? pixels * 4 : 4, prefix + ".field");
  if (!field.ok()) return Err{field.error()};
  // Rounded up, so the last partial block of 4 pixels keeps a cell: a width of 1921 gives 481.
  const uint32_t sw = (params.width + 3) / 4, sh = (params.height + 3) / 4;
  const bool steered = params.source_influence > 0;
  auto seed = create_output_buffer(ctx, steered ? uint64_t(sw) * sh * 4 : 4, prefix + ".source_seed");
  if (!seed.ok()) return Err{seed.error()};
  auto scratch = create_output_buffer(ctx, steered ? uint64_t(sw) * sh * 4 : 4, prefix + ".source_blur");
  if (!scratch.ok()) return Err{scratch.error()};
  auto block = create_params_buffer(ctx, params, prefix + ".params");
  if (!block.ok()) return Err{block.error()};
  auto lut = create_checked_storage<uint32_t>(ctx, palette, prefix + ".lut");
  if (!lut.ok()) return Err{lut.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*block, input, *lut, *out, *field, *seed, *scratch}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  // Brightness first, then the two blur directions, all dispatched over the quarter-size grid and
  // not the full picture.
  if (steered) {
    const uint32_t gx = workgroups_16(sw), gy = workgroups_16(sh);
    encoder.dispatch(source, *group, gx, gy, 1, prefix + ".source_pass");
    encoder.dispatch(blur_x, *group, gx, gy, 1, prefix + ".source_blur_x");
    encoder.dispatch(blur_y, *group, gx, gy, 1, prefix + ".source_blur_y");
  }
  const uint32_t gx = workgroups_16(params.width), gy = workgroups_16(params.height);
  // Has to precede the output pass, which takes the gradient from this field in these modes.
  if (gradient_modes) encoder.dispatch(field_pass, *group, gx, gy, 1, prefix + ".field_pass");
  encoder.dispatch(main, *group, gx, gy, 1, prefix + ".pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
