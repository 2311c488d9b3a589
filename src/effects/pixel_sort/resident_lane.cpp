/*
 * Decides whether the GPU trace lane takes a pixel sort and records that sort into the caller's
 * encoder. Both functions put normalized parameters to pixel_sort_gpu_trace_enabled. Recording
 * gives an empty optional to decline, the smoothed buffer when path antialias is above zero and
 * its pass succeeds, and the hard-edged sort otherwise.
 */
#include "effects/pixel_sort/resident_lane.hpp"

#include <algorithm>
#include <numbers>

#include "effects/pixel_sort/gpu_trace.hpp"
#include "effects/pixel_sort/pixel_sort_effect.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

using namespace pixel_sort;

bool pixel_sort_resident_eligible(const json::Value& parameters) {
  auto record = pixel_sort_parameters_from_value(parameters);
  if (!record.ok()) return false;
  return pixel_sort_gpu_trace_enabled(normalize_pixel_sort_parameters(*record), parse_pixel_sort_key(record->sortBy));
}

Result<std::optional<gpu::GpuLayerBuffer>> record_pixel_sort_kernel(const PixelSortParameters& parameters,
                                                                    const ResidentKernelCall& call) {
  PixelSortParameters prepared = parameters;
  prepared.width = std::int32_t(call.width);
  prepared.height = std::int32_t(call.height);
  // Degrees become radians with the sign flipped, the form normalization expects: 90 turns into
  // about -1.5708.
  prepared.angle = parameters.angle * (-std::numbers::pi_v<float> / 180.0f);
  const PixelSortParameters p = normalize_pixel_sort_parameters(prepared);
  const std::optional<gpu::GpuLayerBuffer> declined;
  if (!pixel_sort_gpu_trace_enabled(p, parse_pixel_sort_key(p.sortBy))) return declined;
  auto sorted = run_pixel_sort_gpu_trace(p, call.ctx, call.registry, call.encoder, call.input, call.width, call.height);
  if (!sorted) return declined;
  const gpu::GpuLayerBuffer hard{*sorted, call.width, call.height};
  const float strength = std::clamp(p.pathAntialias / 100.0f, 0.0f, 1.0f);
  // A pathAntialias of 50 gives strength 0.5, and 100 or more gives 1. The negated test also stops
  // a NaN, which clamp lets through.
  if (!(strength > 0)) return std::optional(hard);
  auto smoothed = gpu::record_pixel_sort_antialias(call.ctx, call.registry, call.encoder, call.input, *sorted,
                                                   call.width, call.height, strength);
  if (smoothed.ok()) return std::optional(*smoothed);
  log::warn("quorvane::effects::pixel_sort",
            "GPU pixel-sort path AA failed in resident lane; returning hard-edged sort", {{"error", smoothed.error()}});
  return std::optional(hard);
}

}  // namespace qv::effects
