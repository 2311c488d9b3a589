// Execution plans of the effects that run as a small graph of GPU passes: a field is derived
// first, one or two intermediate passes work on it, a last pass composes the output. The plan
// names the passes, what each reads and how it stores its result, the field inputs of the
// parameters it binds, and quality values chosen from the render scale. The scratch planner
// sizes the intermediates from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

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

}  // namespace qv
