// The start-up GPU probe: records the adapter's facts, decides whether it is constrained (a
// software or virtual adapter) and builds every pipeline in the background, at the lowest
// priority on a constrained adapter. Renders take the CPU walk until that build ends.
#pragma once

#include <string>
#include <string_view>

#include "gpu/shared_context.hpp"

namespace qv {

class AppHandle;

// Tells the page that a render waits for pipelines being built ("waiting"), how many rows of the
// registry are built of all, and whether the background build still runs.
inline constexpr std::string_view kGpuPreparingEvent = "quorvane:gpu-preparing";

bool adapter_is_constrained(const gpu::AdapterInfo& adapter);

// Runs once inside the set-up step; never fails. QUORVANE_GPU_PIPELINES_ON_DEMAND=1 leaves the
// rows to be built when first used, as renders ask for them (the page tests compare frames of one
// walk).
void probe_gpu_at_startup();

void warm_up_gpu_pipelines();

// From now on a render that waits for a pipeline build, and the end of each build it waits for,
// reach every window of `app` as the event above.
void report_gpu_preparation(AppHandle& app);

std::string gpu_preparing_payload(const gpu::PipelineProgress& progress);

}  // namespace qv
