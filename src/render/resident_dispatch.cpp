#include "render/resident_dispatch.hpp"

#include "effects/effect_registry.hpp"
#include "effects/execution_plan.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline.hpp"
#include "render/resident_per_pixel.hpp"
#include "state/layer_images.hpp"

namespace qv {

ResidentOutcome dispatch_effect_resident(const ResidentEffectCall& call) {
  // The plan is built first, so an invalid one fails the effect on either path. The per-pixel
  // arms read none; arms that run a pass graph take it from here.
  auto plan = effects::build_effect_execution_plan(call.effect_type, call.parameters,
                                                   effects::render_quality_tier(call.render_scale));
  if (!plan.ok()) return ResidentOutcome::failed(plan.error());
  // A lost device still answers as a context, but nothing submitted to it runs: the CPU
  // dispatcher renders instead.
  const auto& device = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!device.ok() || !registry.ok() || gpu::gpu_device_lost()) return ResidentOutcome::declined();
  const gpu::GpuContext& ctx = **device;
  const std::uint32_t w = call.input.width, h = call.input.height;
  if (w == 0 || h == 0) return ResidentOutcome::declined();

  auto entry = effects::resolve_effect(call.effect_type, call.parameters);
  if (!entry.ok() || (!(*entry)->per_pixel && !(*entry)->kernel)) return ResidentOutcome::declined();
  // Parameters the row has no GPU form for are the CPU dispatcher's, before anything is recorded;
  // an unreadable record still fails with its text here.
  const effects::EffectEntry& row = **entry;
  if ((!row.resident || !row.resident(call.parameters)) && (!row.read || row.read(row, call.parameters).ok()))
    return ResidentOutcome::declined();
  const auto* pipelines = (*registry)->find("per_pixel");
  if ((*entry)->per_pixel && !pipelines) return ResidentOutcome::declined();

  // An image the device cannot bind whole takes the CPU path rather than failing the render.
  if (!gpu::check_binding_size(ctx, std::uint64_t(w) * h * 4, "quorvane.gpu.resident.input").ok())
    return ResidentOutcome::declined();
  auto input = layer_image_to_gpu(call.input, ctx);
  if (!input.ok()) return ResidentOutcome::failed(input.error());
  if ((*entry)->kernel)
    return run_kernel_arm(**entry, call, ctx, **registry, (*input)->buffer, *plan ? &**plan : nullptr);
  return run_per_pixel_arm(**entry, call, ctx, *pipelines, (*input)->buffer);
}

}  // namespace qv
