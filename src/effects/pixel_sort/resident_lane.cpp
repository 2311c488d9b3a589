#include "effects/pixel_sort/resident_lane.hpp"

#include "effects/pixel_sort/gpu_trace.hpp"
#include "effects/pixel_sort/pixel_sort_effect.hpp"

namespace qv::effects {

using namespace pixel_sort;

bool pixel_sort_resident_eligible(const json::Value& parameters) {
  auto record = pixel_sort_parameters_from_value(parameters);
  if (!record.ok()) return false;
  return pixel_sort_gpu_trace_enabled(normalize_pixel_sort_parameters(*record), parse_pixel_sort_key(record->sortBy));
}

Result<std::optional<gpu::GpuLayerBuffer>> record_pixel_sort_kernel(const PixelSortParameters& parameters,
                                                                    const ResidentKernelCall& call) {
  const PixelSortParameters p = normalize_pixel_sort_parameters(parameters);
  if (!pixel_sort_gpu_trace_enabled(p, parse_pixel_sort_key(p.sortBy))) return std::optional<gpu::GpuLayerBuffer>{};
  // The trace lane's passes are not built yet: the CPU dispatcher renders.
  return std::optional<gpu::GpuLayerBuffer>{};
}

}  // namespace qv::effects
