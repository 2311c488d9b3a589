// Building the execution plans of the effects that run as a small graph of GPU passes (the plan
// itself: gpu/plan_types.hpp), with quality values chosen from the render scale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gpu/plan_types.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// 0 up to scale 0.1, 1 up to 0.25, 2 up to 0.5, 3 up to 0.75, else 4 (also for a NaN scale).
std::uint8_t render_quality_tier(float render_scale);

// The plan of the effect's effective type at a tier 0..4 (a larger one counts as 4), or none
// for an effect that does not run as a pass graph; a plan that fails validation is an error.
Result<std::optional<EffectExecutionPlan>> build_effect_execution_plan(std::string_view effect_type,
                                                                       const json::Value& parameters,
                                                                       std::uint8_t quality_tier);

}  // namespace qv::effects
