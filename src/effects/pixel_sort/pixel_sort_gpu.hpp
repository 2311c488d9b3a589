// The pixel sort's GPU sort lanes inside its CPU lane: once the spans exist, either every span
// goes to the GPU at once ("phase 2": the key-value sort, or the compare-swap loop for spans
// longer than a workgroup), or the spans of 256 to 1024 pixels are sorted one workgroup each.
// Both lanes are stable, so they give the bytes of the CPU's stable sort; any failure leaves the
// spans to the CPU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/pixel_sort/spans.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"

namespace qv::effects {
struct PixelSortParameters;
}

namespace qv::effects::pixel_sort {

enum class GpuSortLane { None, Phase2, Segmented };

// The environment switches of one render, read once.
struct GpuSortSwitches {
  bool enable_iterative = false;   // SKELVARIN_ENABLE_GPU_ITERATIVE
  bool phase2_debug = false;       // SKELVARIN_PHASE2_DEBUG
  bool disable_segmented = false;  // SKELVARIN_DISABLE_GPU_SORT
  bool sort_debug = false;         // SKELVARIN_GPU_SORT_DEBUG
  static GpuSortSwitches from_environment();
};

GpuSortLane select_gpu_sort_lane(const GpuSortSwitches& switches, const std::string& path_mode, PixelSortKey key,
                                 bool gpu_available);

// The lane a render with these settings will try first, from the environment and the device.
GpuSortLane planned_gpu_sort_lane(const PixelSortParameters& p, PixelSortKey key);

// GPU-sorted pixels by path and span, present only for the spans a lane sorted.
struct GpuSortResults {
  std::vector<std::vector<std::optional<std::vector<std::uint32_t>>>> sorted;
  // The segmented lane produced results or failed: the CPU sorts the other spans stably.
  bool stable_cpu_sort = false;
  const std::vector<std::uint32_t>* for_span(std::size_t path, std::size_t span) const;
};

GpuSortResults run_pixel_sort_gpu_sort_lanes(const PixelSortParameters& p, PixelSortKey key, std::int32_t direction,
                                             const std::vector<std::vector<SortSpan>>& spans);

// The inputs of the GPU sorts for a run of spans, laid end to end: per pixel its key
// (direction included, not packed), the pixel and its link along the span.
struct SpanRef {
  std::uint32_t path = 0, span = 0;
};
struct SegmentedSortInputs {
  std::vector<std::int32_t> keys;
  std::vector<std::uint32_t> values;
  std::vector<gpu::ChainLink> links;
  std::vector<std::uint32_t> offsets;  // one more than the spans, the last the total
};
SegmentedSortInputs fill_segmented_sort_inputs_parallel(const std::vector<std::vector<SortSpan>>& spans,
                                                        const std::vector<SpanRef>& refs, PixelSortKey key,
                                                        std::int32_t direction);

// The standard-error diagnostics, without their newline.
std::string interval_distribution_line(const std::vector<std::vector<SortSpan>>& spans);
std::string phase2_histogram_line(const std::vector<std::uint32_t>& lengths);

}  // namespace qv::effects::pixel_sort
