#include "render/cpu_dispatch.hpp"

#include "effects/effect_field.hpp"
#include "effects/effect_registry.hpp"
#include "effects/execution_plan.hpp"
#include "render/smart_mask_dispatch.hpp"
#include "render_context/progress.hpp"

namespace qv {

Result<CpuEffectOutput> dispatch_effect_cpu(const CpuEffectCall& call) {
  if (call.effect_type == "smart_mask") return dispatch_smart_mask_cpu(call);
  auto entry = effects::resolve_effect(call.effect_type, call.parameters);
  if (!entry.ok()) return Err{std::move(entry).error()};
  const effects::EffectEntry& e = **entry;
  auto plan = effects::build_effect_execution_plan(call.effect_type, call.parameters,
                                                   effects::render_quality_tier(call.render_scale));
  if (!plan.ok()) return Err{std::move(plan).error()};
  if (!e.cpu) {
    // A known effect whose entry is not built still reads its record, so its parameter texts
    // hold before the entry exists.
    if (e.read)
      if (auto read = e.read(e, call.parameters); !read.ok()) return Err{std::move(read).error()};
    return Err{effects::not_built_error(e)};
  }
  CpuEffectCall planned = call;
  planned.plan = *plan ? &**plan : nullptr;
  effects::EffectFields fields;
  if (planned.plan && !planned.plan->field_bindings.empty()) {
    auto resolved = effects::resolve_declared_effect_fields(
        call.effect_type, call.parameters, planned.plan->field_bindings,
        effects::FieldContext{
            .pixels = call.pixels, .width = call.width, .height = call.height, .assets = call.assets});
    if (!resolved.ok()) return Err{std::move(resolved).error()};
    fields = std::move(*resolved);
    planned.fields = &fields;
  }
  // Loops deep inside the effect report through the calling thread's reporter.
  const ScopedEffectProgress reporting(call.progress);
  return e.cpu(e, planned);
}

}  // namespace qv
