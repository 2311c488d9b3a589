// The start-up GPU probe: records the adapter's facts, decides whether it is constrained (a
// software or virtual adapter) and warms the pipelines up in the background when it is not.
#pragma once

#include <string_view>

#include "gpu/shared_context.hpp"

namespace qv {

bool adapter_is_constrained(const gpu::AdapterInfo& adapter);

// Runs once inside the set-up step; never fails.
void probe_gpu_at_startup();

void warm_up_gpu_pipelines();

}  // namespace qv
