// Temporal pixel sort: along every row or column, the runs of pixels that changed since the
// previous frame are sorted by that frame's luma and the current frame blended toward the order.
// The record, the kernel block it fills and the effect's entry (the GPU only: it has no CPU path).
#pragma once

#include <string>

#include "effects/effect_call.hpp"
#include "gpu/pixel_sort/temporal_pixel_sort_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalPixelSortParameters {
  float threshold = 0.12f;
  float interval = 8;
  std::string intervalUnit = "%";
  std::string direction = "horizontal";
  float amount = 1;
  bool reverse = false;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalPixelSortParameters*);

Result<TemporalPixelSortParameters, json::JsonError> temporal_pixel_sort_parameters_from_value(
    const json::Value& parameters);

// The kernel's block at this frame size: the interval through its unit ("%" of the shorter side),
// whole, at least 2 and at most the line length (1 on lines shorter than 2); threshold and amount
// within 0..1.
gpu::TemporalPixelSortParams build_temporal_pixel_sort_gpu_params(const TemporalPixelSortParameters& p,
                                                                  std::uint32_t width, std::uint32_t height);

// The effect on the frame and its site's previous frame: a copy of the frame without one of its
// size, else the kernel on the GPU; without a GPU its reason is the error.
Result<CpuEffectOutput> run_temporal_pixel_sort_effect(const CpuEffectCall& call,
                                                       const TemporalPixelSortParameters& parameters);

}  // namespace qv::effects
