/*
 * Checks the input, creates the buffers, then records three dispatches that share one bind group.
 * The passes hand data on only through the buffers in that group, so their order matters. Each
 * setup step returns its error at once, before any dispatch is recorded.
 */
#include "gpu/filter/toon_kernel.hpp"

#include "gpu/kernel_buffers.hpp"
#include "gpu/scratch_plan.hpp"

namespace qv::gpu {

namespace {

// Resolves a scratch name in two steps, name to index and index to slot, and creates a buffer of
// the slot's size. A name the plan lacks is an error.
Result<BufferHandle> scratch(const GpuContext& ctx, const EffectExecutionPlan& plan, const ScratchPlan& slots,
                             std::string_view name) {
  auto at = slots.slot_of.find(name);
  if (at == slots.slot_of.end()) return Err{"toon plan is missing " + std::string(name) + " scratch"};
  const ScratchSlot& slot = slots.slots[at->second];
  // A slot of 0 bytes still asks for 4, so the request is never empty.
  return create_buffer(ctx, std::max<uint64_t>(slot.byte_size, 4), STORAGE,
                       "quorvane.effect_scratch." + plan.effect_type + ".slot" + std::to_string(slot.index));
}

}  // namespace

Result<GpuLayerBuffer> encode_enhanced_toon(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                            CommandEncoder& encoder, const EnhancedToonParams& p,
                                            const EffectExecutionPlan& plan, const BufferHandle& source) {
  // Comes before the registry and input checks, so a mix of 0 succeeds even without toon kernels.
  // The result then shares the source's buffer.
  if (p.mix_value <= 0) return GpuLayerBuffer{source, p.width, p.height};
  const KernelPipelines* toon = registry.find("toon");
  if (!toon) return Err{std::string("toon: the pipeline registry has no toon kernels")};
  if (auto s = check_layer_input(source, p.width, p.height, "enhanced_toon"); !s.ok()) return Err{s.error()};
  auto slots = build_effect_scratch_plan(plan, p.width, p.height);
  if (!slots.ok()) return Err{slots.error()};
  auto field = scratch(ctx, plan, *slots, "source-field");
  if (!field.ok()) return Err{field.error()};
  auto media = scratch(ctx, plan, *slots, "media");
  if (!media.ok()) return Err{media.error()};
  auto out = create_output_buffer(ctx, uint64_t(p.width) * p.height * 4, "quorvane.gpu.enhanced_toon.out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, p, "quorvane.gpu.enhanced_toon.params");
  if (!block.ok()) return Err{block.error()};
  // One group serves all three entry points, so this order has to fit the layout they share.
  auto group =
      create_bind_group(ctx, toon->layout, {*block, source, *field, *media, *out}, "quorvane.gpu.enhanced_toon.bg");
  if (!group.ok()) return Err{group.error()};
  // Edges first, pack last: each pass relies on what the earlier ones wrote. Pipelines are looked
  // up inside the loop, so a missing later entry point returns an error with the earlier
  // dispatches already in the encoder.
  for (const char* pass : {"build_coherent_edges", "composite_toon", "pack_toon"}) {
    auto pipeline = toon->entry(pass);
    if (!pipeline) return Err{std::string("toon: no entry point ") + pass};
    const std::string stage = std::string_view(pass) == "build_coherent_edges" ? "edge"
                              : std::string_view(pass) == "composite_toon"     ? "composite"
                                                                               : "pack";
    encoder.dispatch(pipeline, *group, workgroups_16(p.width), workgroups_16(p.height), 1,
                     "quorvane.gpu.enhanced_toon." + stage + ".pass");
  }
  return GpuLayerBuffer{*out, p.width, p.height};
}

}  // namespace qv::gpu
