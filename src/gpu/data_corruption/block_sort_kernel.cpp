/*
 * Checks the layer, the block grid, the table and the entry point before it makes any buffer. It
 * then creates the output, uploads the parameters and the table, binds all of them with the input
 * and records one compute pass. Each failure returns before the dispatch, so the caller's encoder
 * gains no pass from a failed call.
 */
#include "gpu/data_corruption/block_sort_kernel.hpp"

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

// The block counts become the group counts of the dispatch, and 65535 per axis is the least limit
// that Vulkan guarantees.
bool block_sort_dispatchable(const BlockSortParams& params) {
  return params.blocks_x <= 65535 && params.blocks_y <= 65535 && params.block_n >= 2 && params.block_n <= 32;
}

Result<GpuLayerBuffer> dispatch_block_sort_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const BlockSortParams& params,
                                                  std::span<const uint32_t> sequency, const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_block_sort"); !s.ok()) return Err{s.error()};
  if (!block_sort_dispatchable(params)) return Err{"gpu_block_sort: the block grid does not fit one dispatch"};
  if (sequency.size() != size_t(params.block_n) * params.block_n)
    return Err{"gpu_block_sort: the sequency table needs one entry per block cell"};
  auto main = pipelines.entry("main");
  if (!main) return Err{"gpu_block_sort: no main entry point"};
  // Four bytes per pixel; the cast widens the product, which reaches 2^32 at 32768 x 32768 pixels.
  auto out = create_output_buffer(ctx, uint64_t(params.width) * params.height * 4, "quorvane.gpu.block_sort.out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, params, "quorvane.gpu.block_sort.params");
  if (!block.ok()) return Err{block.error()};
  auto table = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(sequency.data()), sequency.size_bytes()},
                                  STORAGE | COPY_DST, "quorvane.gpu.block_sort.seq");
  if (!table.ok()) return Err{table.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*block, input, *table, *out}, "quorvane.gpu.block_sort.bg");
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(main, *group, params.blocks_x, params.blocks_y, 1, "quorvane.gpu.block_sort.pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
