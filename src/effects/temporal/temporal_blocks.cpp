/*
 * Maps a temporal effect's type name and JSON parameters to a kernel block, then records that
 * block's GPU work against earlier frames. The block is a variant, and the alternative it holds
 * decides the kernel, how many earlier frames are wanted and how many passes are counted. Earlier
 * frames come either as byte images, packed and uploaded here, or as a GPU buffer that may be a
 * ring. Both routes end in the same recording function, which gives history kernels the whole
 * buffer and the two-frame kernels a single frame.
 */
#include "effects/temporal/temporal_blocks.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "effects/pixel_sort/temporal_pixel_sort.hpp"
#include "effects/temporal/temporal_data_mosh.hpp"
#include "effects/temporal/temporal_difference.hpp"
#include "effects/temporal/temporal_feedback_warp.hpp"
#include "effects/temporal/temporal_frame_echo.hpp"
#include "effects/temporal/temporal_freeze_holdout.hpp"
#include "effects/temporal/temporal_long_exposure.hpp"
#include "effects/temporal/temporal_phosphor_persistence.hpp"
#include "effects/temporal/temporal_pixel_smear.hpp"
#include "effects/temporal/temporal_rgb_delay.hpp"
#include "effects/temporal/temporal_slit_scan.hpp"
#include "effects/temporal/temporal_time_shear.hpp"
#include "gpu/kernel_buffers.hpp"

namespace qv::effects {

namespace {

// Reader and Build are functions fixed at compile time, and Build's return type selects the
// variant's alternative. Extra is empty or carries the available frame count. A record that can't
// be read gives nullopt and its error text is dropped.
template <auto Reader, auto Build, class... Extra>
std::optional<TemporalBlock> block_of(const json::Value& parameters, std::uint32_t width, std::uint32_t height,
                                      Extra... extra) {
  auto record = Reader(parameters);
  if (!record.ok()) return std::nullopt;
  return TemporalBlock{Build(*record, width, height, extra...)};
}

}  // namespace

// Type names match exactly. An unknown type and unreadable parameters both give nullopt, so the
// caller can't tell them apart. Only long exposure, frame echo, time shear and phosphor
// persistence pass the available frame count to their builders; the other types build from the
// record and frame size alone.
std::optional<TemporalBlock> temporal_gpu_block(std::string_view type, const json::Value& p, std::uint32_t w,
                                                std::uint32_t h, std::uint32_t available) {
  if (type == "temporal_difference")
    return block_of<&temporal_difference_parameters_from_value, &temporal_difference_gpu_params>(p, w, h);
  if (type == "temporal_feedback_warp")
    return block_of<&temporal_feedback_warp_parameters_from_value, &build_feedback_warp_gpu_params>(p, w, h);
  if (type == "temporal_rgb_delay")
    return block_of<&temporal_rgb_delay_parameters_from_value, &build_rgb_delay_gpu_params>(p, w, h);
  if (type == "temporal_pixel_smear")
    return block_of<&temporal_pixel_smear_parameters_from_value, &build_pixel_smear_gpu_params>(p, w, h);
  if (type == "temporal_freeze_holdout")
    return block_of<&temporal_freeze_holdout_parameters_from_value, &temporal_freeze_holdout_gpu_params>(p, w, h);
  if (type == "temporal_slit_scan")
    return block_of<&temporal_slit_scan_parameters_from_value, &build_slit_scan_gpu_params>(p, w, h);
  if (type == "temporal_data_mosh")
    return block_of<&temporal_data_mosh_parameters_from_value, &temporal_data_mosh_gpu_params>(p, w, h);
  if (type == "temporal_pixel_sort")
    return block_of<&temporal_pixel_sort_parameters_from_value, &build_temporal_pixel_sort_gpu_params>(p, w, h);
  if (type == "temporal_long_exposure")
    return block_of<&temporal_long_exposure_parameters_from_value, &build_long_exposure_gpu_params>(p, w, h, available);
  if (type == "temporal_frame_echo")
    return block_of<&temporal_frame_echo_parameters_from_value, &build_frame_echo_gpu_params>(p, w, h, available);
  if (type == "temporal_time_shear")
    return block_of<&temporal_time_shear_parameters_from_value, &build_time_shear_gpu_params>(p, w, h, available);
  if (type == "temporal_phosphor_persistence")
    return block_of<&temporal_phosphor_persistence_parameters_from_value, &build_phosphor_persistence_gpu_params>(
        p, w, h, available);
  return std::nullopt;
}

// A history block can ask for 0 frames, which the byte-image route below turns into an error; the
// other blocks want just the previous frame.
std::uint32_t temporal_block_frames(const TemporalBlock& block) {
  if (const auto* history = std::get_if<gpu::TemporalHistoryParams>(&block))
    return std::min<std::uint32_t>(history->history_count, gpu::kMaxHistoryFrames);
  return 1;
}

std::uint32_t temporal_block_passes(const TemporalBlock& block) {
  if (std::holds_alternative<gpu::TemporalDataMoshParams>(block)) return 2;
  // The bit width of interval - 1 is the base-2 logarithm rounded up: interval 1 gives 2 passes, 8
  // gives 5 and 9 gives 6. Raising the interval to at least 1 keeps a 0 from wrapping round to 32
  // extra passes.
  if (const auto* sort = std::get_if<gpu::TemporalPixelSortParams>(&block))
    return 2 + std::uint32_t(std::bit_width(std::max<std::uint32_t>(sort->interval, 1) - 1));
  return 1;
}

// Refuses an empty history before looking up a kernel. The frames buffer is either packed from its
// start, with capacity 0, or a ring whose head is the slot of the newest frame.
Result<gpu::GpuLayerBuffer> record_temporal_block_on_gpu(const gpu::GpuPipelineRegistry& registry,
                                                         const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
                                                         const TemporalBlock& block, const gpu::BufferHandle& current,
                                                         const GpuHistoryFrames& history) {
  if (history.count == 0) return Err{std::string("no earlier frames")};
  // The last name is a fallback for whatever the three tests miss. A new alternative needs its own
  // branch here and below, or it would reach the final std::get, which throws for a block that
  // isn't data mosh.
  const char* kernel = std::holds_alternative<gpu::TemporalParams>(block)            ? "temporal_effects"
                       : std::holds_alternative<gpu::TemporalHistoryParams>(block)   ? "temporal_history_effects"
                       : std::holds_alternative<gpu::TemporalPixelSortParams>(block) ? "temporal_pixel_sort"
                                                                                     : "temporal_data_mosh";
  const auto* pipelines = registry.find(kernel);
  if (!pipelines) return Err{std::string("the ") + kernel + " kernel is not available"};
  if (const auto* history_block = std::get_if<gpu::TemporalHistoryParams>(&block)) {
    // Works on a copy, as the block is const. The count is cut to the frames really held, so a
    // block asking for 8 with 3 in the buffer reads 3, and the ring fields describe this buffer,
    // not the one the block was built for.
    gpu::TemporalHistoryParams counted = *history_block;
    counted.history_count = std::min(history.count, temporal_block_frames(block));
    counted.history_ring_head = history.head;
    counted.history_ring_capacity = history.capacity;
    return gpu::dispatch_temporal_history_effects_kernel(*pipelines, ctx, encoder, counted, current, history.frames);
  }
  // The two-frame kernels read the newest frame from the start of their buffer.
  gpu::BufferHandle previous = history.frames;
  // A ring's newest frame can sit in any slot, so it is copied out first; a packed buffer already
  // has it at the start. Slots must be as large as the current frame: at 8,294,400 bytes each,
  // head 2 starts at byte 16,588,800. The head is widened so that large offsets don't wrap. The
  // copy is recorded ahead of the dispatch that reads it.
  if (history.capacity > 0) {
    const std::uint64_t frame = current->size();
    auto copy = gpu::create_output_buffer(ctx, frame, "quorvane.gpu.temporal.previous");
    if (!copy.ok()) return Err{copy.error()};
    encoder.copy_buffer(history.frames, std::uint64_t(history.head) * frame, *copy, 0, frame);
    previous = *copy;
  }
  if (const auto* pair = std::get_if<gpu::TemporalParams>(&block))
    return gpu::dispatch_temporal_effects_kernel(*pipelines, ctx, encoder, *pair, current, previous);
  if (const auto* sort = std::get_if<gpu::TemporalPixelSortParams>(&block))
    return gpu::encode_temporal_pixel_sort(*pipelines, ctx, encoder, *sort, current, previous);
  return gpu::dispatch_temporal_data_mosh_kernel(*pipelines, ctx, encoder, std::get<gpu::TemporalDataMoshParams>(block),
                                                 current, previous);
}

// Expects the newest frame first, since the two-frame kernels read the start of the packed buffer.
// The pointers must not be null, and the frames should match the current one in size because they
// are joined without padding.
Result<gpu::GpuLayerBuffer> record_temporal_block(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                                  gpu::CommandEncoder& encoder, const TemporalBlock& block,
                                                  const gpu::BufferHandle& current,
                                                  std::span<const Bytes* const> earlier) {
  // Uploads no more than the block can use: with four earlier frames, a two-frame block packs only
  // the first. The zero test must come before earlier[0] is read.
  const std::size_t n = std::min<std::size_t>(earlier.size(), temporal_block_frames(block));
  if (n == 0) return Err{std::string("no earlier frames")};
  Bytes packed;
  packed.reserve(n * earlier[0]->size());
  for (std::size_t k = 0; k < n; ++k) packed.insert(packed.end(), earlier[k]->begin(), earlier[k]->end());
  auto frames = gpu::upload_layer_buffer(ctx, packed);
  if (!frames.ok()) return Err{frames.error()};
  // The two zeros are the ring's head and capacity and mark the buffer as packed, so no copy is
  // made.
  return record_temporal_block_on_gpu(registry, ctx, encoder, block, current, {*frames, std::uint32_t(n), 0, 0});
}

}  // namespace qv::effects
