// One effect of a layer stack on an image in CPU memory: the effect's type picks its registry
// row (family types by their member), the plan is built at the render scale's tier, and the
// row's CPU entry returns new RGBA8 bytes or an error text.
#pragma once

#include "effects/effect_call.hpp"
#include "utils/result.hpp"

namespace qv {

Result<CpuEffectOutput> dispatch_effect_cpu(const CpuEffectCall& call);

}  // namespace qv
