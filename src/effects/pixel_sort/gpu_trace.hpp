// The pixel sort's GPU trace lane: for the field path modes the whole sort runs on the GPU
// (a link field along the direction field, a key per pixel, compare-swap passes along the
// links). It is opt-in and takes only settings it reproduces.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "effects/pixel_sort/sort_keys.hpp"
#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/pixel_sort/pixel_sort_field_kernels.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {
struct PixelSortParameters;
}

namespace qv::effects::pixel_sort {

// Whether the lane takes these normalised parameters with this key; with
// SKELVARIN_PIXEL_SORT_GPU_TRACE_DEBUG set, each rejection (and an acceptance) is a line on
// standard error.
bool pixel_sort_gpu_trace_enabled(const PixelSortParameters& p, PixelSortKey key);

// The analytical field block of a field path mode, its own values and the other modes'
// defaults, gated as the path builder gates it (everything enabled, no threshold).
gpu::FieldEvalParams pixel_sort_field_eval_params(const PixelSortParameters& p, std::uint32_t width,
                                                  std::uint32_t height);

// SKELVARIN_PIXEL_SORT_GPU_TRACE_MAX_ITER as a decimal (a leading "+" allowed) clamped to
// 2..4096; absent or not a number gives 256.
std::uint32_t pixel_sort_trace_rounds(std::optional<std::string_view> text);

// Records the lane into `encoder` over the source buffer; nothing, with a logged warning, on any
// failure or for a mode it cannot trace.
std::optional<gpu::BufferHandle> run_pixel_sort_gpu_trace(const PixelSortParameters& p, const gpu::GpuContext& ctx,
                                                          const gpu::GpuPipelineRegistry& registry,
                                                          gpu::CommandEncoder& encoder, const gpu::BufferHandle& source,
                                                          std::uint32_t width, std::uint32_t height);

// The CPU dispatcher's attempt: upload, trace, antialias and download, or nothing when the lane
// does not take the parameters or gives nothing (the CPU lane runs then).
std::optional<Bytes> run_pixel_sort_trace_lane(const PixelSortParameters& p, const Bytes& pixels, std::uint32_t width,
                                               std::uint32_t height);

// The last step of the CPU lane: the GPU antialias kernel where a device is, else (or when it
// fails) the CPU twin with the raw `pathAntialias`.
Bytes apply_path_antialias(const PixelSortParameters& p, const Bytes& source, Bytes sorted, std::uint32_t width,
                           std::uint32_t height);

}  // namespace qv::effects::pixel_sort
