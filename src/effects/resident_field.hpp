// Effect fields on the resident path: the fields an effect's plan declares, as scalar masks on
// the GPU. Fields read from the layer (its alpha or luminance) are derived from the resident
// buffer and shaped by the same operation list as on the CPU, in the frame's encoder; fields
// that do not read the layer are resolved by the CPU resolver (and its cache) and uploaded.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect_field.hpp"
#include "effects/resident_mask.hpp"

namespace qv::effects {

struct ResidentEffectFields {
  std::map<std::string, ResidentScalarMask, std::less<>> by_key;
  std::vector<std::pair<std::string, FieldWarning>> warnings;  // by key; they never stop the render
  const ResidentScalarMask* find(std::string_view key) const {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &it->second;
  }
};

struct ResidentFieldContext {
  const gpu::GpuPipelineRegistry& registry;
  const gpu::GpuContext& ctx;
  gpu::CommandEncoder& encoder;
  const gpu::BufferHandle& layer;  // the resident RGBA8 source
  std::uint32_t width = 0, height = 0;
  // The item's attached mask on the GPU; one of another size counts as none (it is not resampled
  // here).
  const ResidentScalarMask* layer_mask = nullptr;
  AssetStore* assets = nullptr;  // for asset sources; none gives their zero field
};

// Every binding of the plan, in order, each input chosen by `declared_field_input`; the first
// error ends the call.
Result<ResidentEffectFields> resolve_resident_effect_fields(std::string_view effect_type, const json::Value& parameters,
                                                            std::span<const PlanFieldBinding> bindings,
                                                            const ResidentFieldContext& ctx);

}  // namespace qv::effects
