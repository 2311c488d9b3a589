// The kernel block of each temporal effect that has one, read from its parameters: the one list
// the GPU-resident walk records temporal effects from, with the same builders their CPU-dispatcher
// entries use, so both walks give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/pixel_sort/temporal_pixel_sort_kernel.hpp"
#include "gpu/temporal/temporal_data_mosh_kernel.hpp"
#include "gpu/temporal/temporal_kernels.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

using TemporalBlock = std::variant<gpu::TemporalParams, gpu::TemporalHistoryParams, gpu::TemporalDataMoshParams,
                                   gpu::TemporalPixelSortParams>;

// The block at the frame size with `available` earlier frames of that size; nothing for another
// type or parameters that do not read (the CPU dispatcher then answers their error).
std::optional<TemporalBlock> temporal_gpu_block(std::string_view type, const json::Value& parameters,
                                                std::uint32_t width, std::uint32_t height, std::uint32_t available);

// The effects that read only the newest earlier frame.
inline bool reads_previous_frame_only(const TemporalBlock& block) {
  return !std::holds_alternative<gpu::TemporalHistoryParams>(block);
}

// How many earlier frames the block reads at most: its history count, or the newest one.
std::uint32_t temporal_block_frames(const TemporalBlock& block);

// The compute passes the block's kernel records.
std::uint32_t temporal_block_passes(const TemporalBlock& block);

// Earlier frames already on the GPU: `count` frames, newest first, packed from the start of
// `frames` (capacity 0) or in a ring of `capacity` slots whose newest is slot `head`.
struct GpuHistoryFrames {
  gpu::BufferHandle frames;
  std::uint32_t count = 0, head = 0, capacity = 0;
};

// Records the block's kernel over `current` with earlier frames on the GPU into the caller's
// encoder.
Result<gpu::GpuLayerBuffer> record_temporal_block_on_gpu(const gpu::GpuPipelineRegistry& registry,
                                                         const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
                                                         const TemporalBlock& block, const gpu::BufferHandle& current,
                                                         const GpuHistoryFrames& history);

// Uploads the earlier frames the block reads (the newest, or up to its history count packed newest
// first) and records its kernel over `current` into the caller's encoder.
Result<gpu::GpuLayerBuffer> record_temporal_block(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                                  gpu::CommandEncoder& encoder, const TemporalBlock& block,
                                                  const gpu::BufferHandle& current,
                                                  std::span<const Bytes* const> earlier);

}  // namespace qv::effects
