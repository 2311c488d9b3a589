// The smart mask effect on the CPU walk: a layer that asks for automatic regeneration first gets
// its render-time matte, which it then reads from the store of render mattes; a matte a command
// made is read from the document's store and counts as taken up by the document from then on.
#pragma once

#include "effects/effect_call.hpp"
#include "utils/result.hpp"

namespace qv {

Result<CpuEffectOutput> dispatch_smart_mask_cpu(const CpuEffectCall& call);

}  // namespace qv
