/*
 * Decides from the parameter block which compute passes a modulation needs and how many workgroups
 * each takes, then records them. modulation_dispatch_grid makes the choice without touching the
 * device; dispatch_modulation_kernel creates the buffers and one bind group shared by both passes.
 * The stamp pass, when planned, fills the mask before the render pass runs.
 */
#include "gpu/glitch/modulation_kernel.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {
namespace {

WorkgroupGrid folded(uint64_t items, uint32_t group_width) {
  // Groups beyond 65535 fold into y: 10000000 items at 64 per group make 156250 groups, hence
  // 65535 x 3. The grid can cover more than the items, and zero items still give 1 x 1.
  const uint64_t groups = std::max<uint64_t>((items + group_width - 1) / group_width, 1);
  const uint64_t x = std::min<uint64_t>(groups, 65535);
  return {uint32_t(x), uint32_t((groups + x - 1) / x)};
}

}  // namespace

ModulationPlan modulation_dispatch_grid(const ModulationParams& p) {
  ModulationPlan plan;
  const bool radial = p.broadcast_mode == 1;
  const bool stamped = p.carrier_shape == 1 || p.carrier_shape == 2;
  plan.stamping = radial || stamped;
  if (plan.stamping) {
    // The row variant needs unrotated, unshifted horizontal lines that match the image rows one to
    // one.
    plan.horizontal_stamp = !radial && p.carrier_shape == 1 && p.major_x != 0 && p.slope == 0 && p.line_off == 0 &&
                            p.n_lines == p.height && p.sin_t == 0 && p.cos_t == 1 && std::isfinite(p.pixels_per_line);
    plan.stamp = plan.horizontal_stamp ? folded(std::max(p.n_lines, 1u), 32)
                                       : folded(std::max(radial ? p.ray_count : p.n_lines, 1u), 64);
  }
  plan.parallel_render = !radial && stamped && p.color_source != 3;
  if (plan.parallel_render) {
    // x counts blocks of 64 steps along the major axis and y counts lines, so a width of 1920
    // gives 30 groups per line.
    const uint32_t length = p.major_x ? p.width : p.height;
    plan.render = {std::max<uint32_t>((std::max(length, 1u) + 63) / 64, 1), std::max(p.n_lines, 1u)};
  } else {
    const uint64_t pixels = std::min<uint64_t>(uint64_t(p.width) * p.height, 0xFFFFFFFFu);
    plan.render = folded(radial ? pixels : p.n_lines, 64);
  }
  return plan;
}

Result<GpuLayerBuffer> dispatch_modulation_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const ModulationParams& params,
                                                  const ModulationPalette& palette, const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_modulation"); !s.ok()) return Err{s.error()};
  const ModulationPlan plan = modulation_dispatch_grid(params);
  const auto stamp_entry =
      pipelines.entry(plan.horizontal_stamp ? "stamp_horizontal_pixel_carrier" : "stamp_pixel_carrier");
  const auto render_entry = pipelines.entry(plan.parallel_render ? "render_linear_stamped_parallel" : "main");
  // Both entries are required, even when the plan has no stamp pass.
  if (!stamp_entry || !render_entry) return Err{"gpu_modulation: an entry point is missing"};
  const uint64_t bytes = uint64_t(params.width) * params.height * 4;
  auto out = create_output_buffer(ctx, bytes, "quorvane.gpu.modulation.out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, params, "quorvane.gpu.modulation.params");
  if (!block.ok()) return Err{block.error()};
  auto lut = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(palette.data()), sizeof palette},
                                STORAGE | COPY_DST, "quorvane.gpu.modulation.palette");
  if (!lut.ok()) return Err{lut.error()};
  // Smooth linear carriers never read the mask: it stays a placeholder.
  auto stamp = create_buffer(ctx, plan.stamping ? std::max<uint64_t>(bytes, 4) : 4, STORAGE | COPY_DST,
                             "quorvane.gpu.modulation.stamp");
  if (!stamp.ok()) return Err{stamp.error()};
  // The layout is shared by the passes, so the mask is bound even when it is the 4-byte
  // placeholder.
  auto group =
      create_bind_group(ctx, pipelines.layout, {*block, input, *out, *lut, *stamp}, "quorvane.gpu.modulation.bg");
  if (!group.ok()) return Err{group.error()};
  if (plan.stamping) {
    // The marks must start from an empty mask, so the clear comes before the stamp dispatch.
    encoder.fill_zero(*stamp);
    encoder.dispatch(stamp_entry, *group, plan.stamp.x, plan.stamp.y, 1, "quorvane.gpu.modulation.stamp_pass");
  }
  encoder.dispatch(render_entry, *group, plan.render.x, plan.render.y, 1, "quorvane.gpu.modulation.render_pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
