// Execution plans of the effects that run as a small graph of GPU passes: a field is derived
// first, one or two intermediate passes work on it, a last pass composes the output. The plan
// names the passes, what each reads and how it stores its result, the field inputs of the
// parameters it binds, and quality values chosen from the render scale. The scratch planner
// sizes the intermediates from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct ExecutionPass {
  std::string name;                     // unique in the plan; the intermediate it writes goes by it
  std::vector<std::string> depends_on;  // earlier passes whose results it reads
  std::uint32_t divisor = 1;            // stored at the frame size / divisor, rounded up
  // The intermediate's texels: 0 RGBA8, 1 one float, 2 four floats. None for a pass that keeps
  // no intermediate: the output pass, or an input supplied from outside the plan (divisor 0).
  std::optional<std::uint8_t> texel_kind;
};

enum class FieldKind : std::uint8_t { Coverage = 0, Height = 1, Depth = 2 };

// A field input of the parameters (an `EffectFieldInput` under `key`) that the passes read.
struct PlanFieldBinding {
  std::string key;
  FieldKind kind = FieldKind::Coverage;
  bool optional = true;
  bool operator==(const PlanFieldBinding&) const = default;
};

// The per-tier quality values; the effects' pass code decides how the middle three are used.
struct TierValues {
  std::uint32_t sample_limit = 0;
  std::uint8_t level_cap = 0;
  float fraction = 0;
  std::uint8_t supersample = 0;
  std::uint32_t octaves = 0;
  bool operator==(const TierValues&) const = default;
};

struct EffectExecutionPlan {
  std::string effect_type;            // the effective type the plan was built for
  std::vector<ExecutionPass> passes;  // in execution order: the source field first, the output last
  std::vector<PlanFieldBinding> field_bindings = {};
  std::uint8_t quality_tier = 4;
  TierValues tier_values = {};
};

// 0 up to scale 0.1, 1 up to 0.25, 2 up to 0.5, 3 up to 0.75, else 4 (also for a NaN scale).
std::uint8_t render_quality_tier(float render_scale);

// The plan of the effect's effective type at a tier 0..4 (a larger one counts as 4), or none
// for an effect that does not run as a pass graph; a plan that fails validation is an error.
Result<std::optional<EffectExecutionPlan>> build_effect_execution_plan(std::string_view effect_type,
                                                                       const json::Value& parameters,
                                                                       std::uint8_t quality_tier);

}  // namespace qv::effects
