// One effect of a layer stack on an image in CPU memory: the effect's type picks its registry
// entry (umbrella families by their "effectType"), its parameters are read once, and its
// CPU entry returns new RGBA8 bytes or an error text.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/invocation.hpp"
#include "effects/execution_plan.hpp"
#include "json/value.hpp"
#include "render/progress.hpp"
#include "utils/result.hpp"

namespace qv {

class AppHandle;

struct CpuEffectCall {
  std::string_view effect_type;
  const Bytes& pixels;  // straight RGBA8, row-major
  std::uint32_t width = 0, height = 0;
  std::uint32_t reference_width = 0, reference_height = 0;
  float render_scale = 1;
  double timeline_time = 0;
  std::uint64_t time_given = 0;  // 1 when `timeline_time` is the frame's timeline time
  const json::Value& parameters;
  AppHandle* app = nullptr;
  RenderProgressReporter* progress = nullptr;
  std::string_view effect_id;
  std::uint64_t source_frame = 0;
  // Set by the dispatcher for the effect's entry: the pass graph built at the render scale's
  // quality tier, or none for an effect that is not one.
  const effects::EffectExecutionPlan* plan = nullptr;
};

struct CpuEffectOutput {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

Result<CpuEffectOutput> dispatch_effect_cpu(const CpuEffectCall& call);

}  // namespace qv
