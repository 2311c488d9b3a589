// The pixel sort's GPU sorting passes: the segmented index sort and key-value sort (one
// workgroup per span of at most 1024 pixels) and the odd-even compare-swap along link chains,
// with the host loops that run them and read their results back.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// As the shaders declare them.
struct SortParams {
  uint32_t segment_count = 0, total_keys = 0, x_stride = 0, _pad0 = 0;
};
static_assert(sizeof(SortParams) == 16);
struct CmpSwapParams {
  uint32_t n = 0, parity = 0;
  int32_t inv = 1;
  uint32_t row_stride = 0;
};
static_assert(sizeof(CmpSwapParams) == 16);

struct KeygenParams {
  uint32_t n = 0;
  int32_t sort_mode = 0, inv = 1;
  uint32_t row_stride = 0;
};
static_assert(sizeof(KeygenParams) == 16);
struct PixelSortAntialiasParams {
  uint32_t width = 0, height = 0;
  float strength = 0, _pad0 = 0;
};
static_assert(sizeof(PixelSortAntialiasParams) == 16);

// One element of a chain: the elements before and after it (its own index at a chain end), its
// position along the chain and whether it takes part.
struct ChainLink {
  uint32_t next_idx = 0, prev_idx = 0, pos = 0, enable = 0;
};
static_assert(sizeof(ChainLink) == 16);

// The shared device, its registry and one kernel's pipelines, or the reason one is missing.
struct SharedKernel {
  const GpuContext* ctx = nullptr;
  const GpuPipelineRegistry* registry = nullptr;
  const KernelPipelines* pipelines = nullptr;
};
Result<SharedKernel> shared_pixel_sort_kernel(std::string_view kernel);

// A signed key as the bitonic kernels compare it: unsigned order equals signed order.
inline uint32_t pack_sort_key(int32_t key) { return uint32_t(key) ^ 0x80000000u; }

// Segments of at most this many elements are sorted in one workgroup.
inline constexpr uint32_t kSegmentedSortLimit = 1024;

// `packed_keys` are flipped with pack_sort_key; `offsets` holds segment_count + 1 prefix sums.
// Answers, per key slot, the segment-local index of the key sorted there (stable); the slots of
// a segment longer than 1024 are left 0.
Result<std::vector<uint32_t>> run_gpu_segmented_index_sort(std::span<const uint32_t> packed_keys,
                                                           std::span<const uint32_t> offsets);

// The pixels of every segment sorted by key (stable), segments folded over X and Y past 65535.
Result<std::vector<uint32_t>> run_gpu_segmented_kv_sort(std::span<const int32_t> keys, std::span<const uint32_t> values,
                                                        std::span<const uint32_t> offsets);

// Compare-swap passes over buffers already on the GPU: at most min(max_iter + 2, 4096) of them,
// stopping after two consecutive 16-pass windows without a swap. Answers the buffer that holds
// the values after the last pass.
Result<BufferHandle> run_iterative_compare_swap_passes(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                       const BufferHandle& field, const BufferHandle& keys,
                                                       const BufferHandle& values, uint32_t n, uint32_t max_iter);

// Uploads, runs the passes and reads the values back.
Result<std::vector<uint32_t>> run_gpu_iterative_pixel_sort(std::span<const int32_t> keys,
                                                           std::span<const uint32_t> values,
                                                           std::span<const ChainLink> field, uint32_t max_iter);

// The key of each of the n pixels of `values` (direction `inv` included), recorded.
Result<BufferHandle> record_pixel_sort_keygen(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                              CommandEncoder& encoder, const BufferHandle& values, uint32_t n,
                                              int32_t key, int32_t inv);

// Exactly `passes` compare-swap passes recorded into the caller's encoder, without reading the
// swap flag (for work that must stay in one command stream); answers the final values.
Result<BufferHandle> record_compare_swap_passes(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                CommandEncoder& encoder, const BufferHandle& field,
                                                const BufferHandle& keys, const BufferHandle& values, uint32_t n,
                                                uint32_t passes);

// The path antialias of `sorted` against `source`, strength clamped to 0..1, recorded.
Result<GpuLayerBuffer> record_pixel_sort_antialias(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                   CommandEncoder& encoder, const BufferHandle& source,
                                                   const BufferHandle& sorted, uint32_t width, uint32_t height,
                                                   float strength);

// The same on the shared device in an encoder of its own, submitted.
Result<GpuLayerBuffer> dispatch_pixel_sort_antialias_kernel(const BufferHandle& source, const BufferHandle& sorted,
                                                            uint32_t width, uint32_t height, float strength);

// A zero-filled RGBA8 storage buffer of max(width x height x 4, 4) bytes.
Result<BufferHandle> create_rgba_storage_buffer(const GpuContext& ctx, uint32_t width, uint32_t height,
                                                const std::string& label);

}  // namespace qv::gpu
