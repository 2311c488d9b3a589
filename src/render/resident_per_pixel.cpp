/*
 * Runs one effect on the GPU in one of two ways, both recorded into the caller's batch: through
 * the shared per-pixel kernel with values from the entry's set-up function, or through the entry's
 * own kernel callback, whose fields are resolved first in the same encoder. Either arm ends in an
 * image, an error or a decline, and a declined effect is then run on the CPU by
 * render_resident_group.
 */
#include "render/resident_per_pixel.hpp"

#include "effects/resident_field.hpp"
#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "state/layer_images.hpp"
#include "state/registry.hpp"

namespace qv {
namespace {

// A field that falls back to zeros still renders; the user learns of it from the log.
void log_field_warnings(const ResidentEffectCall& call, const effects::ResidentEffectFields& fields) {
  for (const auto& [key, warning] : fields.warnings)
    if (log::enabled(log::Level::Warn, "quorvane::effects::fields"))
      log::warn("quorvane::effects::fields", warning.message,
                {{"effect_id", std::string(call.effect_id)}, {"field", key}, {"code", warning.code}});
}

}  // namespace

ResidentOutcome run_per_pixel_arm(const effects::EffectEntry& entry, const ResidentEffectCall& call,
                                  const gpu::GpuContext& ctx, const gpu::KernelPipelines& pipelines,
                                  const gpu::BufferHandle& input) {
  // The set-up gets no encoder, so an unchanged or unsupported effect is settled before this arm
  // records a pass.
  auto setup = entry.per_pixel(entry, call.parameters, call.input.width, call.input.height, call.render_scale);
  if (!setup.ok()) return ResidentOutcome::failed(setup.error());
  switch (setup->kind) {
    case effects::PerPixelSetup::Kind::Unchanged:
      // The input goes back as it is, so an input in main memory stays there.
      return ResidentOutcome::of(call.input);
    case effects::PerPixelSetup::Kind::Unsupported:
      return ResidentOutcome::declined();
    case effects::PerPixelSetup::Kind::Run:
      break;
  }
  // Width and height are overwritten with the input's, whatever the set-up left in them.
  gpu::PerPixelParams params = setup->params;
  params.width = call.input.width;
  params.height = call.input.height;
  // `input_spent` comes from the walk, which sets it when it counts the input as its own and the
  // output will replace it.
  auto out = record_per_pixel_pass(pipelines, ctx, call.batch, call.effect_cache, params, input, call.input_spent);
  if (!out.ok()) return ResidentOutcome::failed(out.error());
  return ResidentOutcome::of(make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out))));
}

ResidentOutcome run_kernel_arm(const effects::EffectEntry& entry, const ResidentEffectCall& call,
                               const gpu::GpuContext& ctx, const gpu::GpuPipelineRegistry& registry,
                               const gpu::BufferHandle& input, const EffectExecutionPlan* plan) {
  // The recorder's callback can return only a buffer or an error, so a decline leaves through this
  // flag with an empty error string. The flag must be tested before `out`, or the decline would
  // surface as a failure without a message.
  bool declined = false;
  auto out = record_into_resident_batch(
      call.batch, ctx, call.effect_cache, 1, [&](gpu::CommandEncoder& enc) -> Result<gpu::GpuLayerBuffer> {
        const std::uint32_t w = call.input.width, h = call.input.height;
        effects::ResidentEffectFields fields;
        // With no plan or no bindings the kernel still gets a pointer to `fields`, which is then
        // empty.
        if (plan && !plan->field_bindings.empty()) {
          auto resolved = effects::resolve_resident_effect_fields(
              call.effect_type, call.parameters, plan->field_bindings,
              effects::ResidentFieldContext{registry, ctx, enc, input, w, h, nullptr,
                                            call.app ? call.app->state().find<AssetStore>() : nullptr});
          if (!resolved.ok()) return Err{std::move(resolved).error()};
          fields = std::move(*resolved);
          log_field_warnings(call, fields);
        }
        // The call holds the address of `fields` and a callback that captures by reference, so the
        // kernel must not keep either after it returns.
        auto recorded = entry.kernel(
            entry, call.parameters,
            effects::ResidentKernelCall{ctx, registry, enc, input, w, h, plan, call.grants, call.render_scale, &fields,
                                        [&] { return settle_resident_batch(call.batch, ctx, call.effect_cache); }, call.app,
                                        call.effect_id});
        if (!recorded.ok()) return Err{std::move(recorded).error()};
        if (*recorded) return std::move(**recorded);
        declined = true;
        return Err{std::string()};
      });
  if (declined) return ResidentOutcome::declined();
  if (!out.ok()) return ResidentOutcome::failed(out.error());
  return ResidentOutcome::of(make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out))));
}

}  // namespace qv
