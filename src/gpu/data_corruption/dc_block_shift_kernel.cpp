/*
 * Records up to four compute passes that share one bind group and hand their results on through
 * the offsets buffer. All checks, buffers and the bind group come first, so a failed call leaves
 * no pass in the caller's encoder. The recompose pass comes last because it needs the finished
 * offsets of the blocks.
 */
#include "gpu/data_corruption/dc_block_shift_kernel.hpp"

#include <algorithm>
#include <string>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_dc_block_shift_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                      CommandEncoder& encoder, const DcBlockShiftParams& params,
                                                      std::span<const int32_t> minor_offsets,
                                                      const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_dc_block_shift"); !s.ok())
    return Err{s.error()};
  // The table follows the major axis: a grid of 10 x 4 blocks needs 10 entries when block_major_x
  // is set and 4 when it is not.
  if (minor_offsets.size() != (params.block_major_x ? params.blocks_x : params.blocks_y))
    return Err{"gpu_dc_block_shift: one minor offset per major step is needed"};
  const auto totals = pipelines.entry("line_totals"), carry = pipelines.entry("carry_scan"),
             scan = pipelines.entry("scan"), recompose = pipelines.entry("recompose");
  // All four entry points are required, even when a reset at each line leaves two of them without
  // a dispatch.
  if (!totals || !carry || !scan || !recompose) return Err{"gpu_dc_block_shift: an entry point is missing"};
  auto out = create_output_buffer(ctx, uint64_t(params.width) * params.height * 4, "quorvane.gpu.dc_block_shift.out");
  if (!out.ok()) return Err{out.error()};
  auto uniform = create_params_buffer(ctx, params, "quorvane.gpu.dc_block_shift.params");
  if (!uniform.ok()) return Err{uniform.error()};
  // 16 bytes per block, then 32 per line for its 64-bit carries.
  const uint64_t offsets_bytes =
      uint64_t(params.blocks_x) * params.blocks_y * 16 + uint64_t(std::max(params.block_n_lines, 1u)) * 32;
  // A grid of 10 x 4 blocks with 4 lines needs 640 + 128 = 768 bytes, checked against the binding
  // limit before allocation.
  if (auto s = check_binding_size(ctx, offsets_bytes, "quorvane.gpu.dc_block_shift.offsets"); !s.ok())
    return Err{s.error()};
  auto offsets = create_buffer(ctx, offsets_bytes, STORAGE, "quorvane.gpu.dc_block_shift.offsets");
  if (!offsets.ok()) return Err{offsets.error()};
  auto table =
      create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(minor_offsets.data()), minor_offsets.size_bytes()},
                         STORAGE | COPY_DST, "quorvane.gpu.dc_block_shift.minor_offsets");
  if (!table.ok()) return Err{table.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*uniform, input, *offsets, *out, *table},
                                 "quorvane.gpu.dc_block_shift.bg");
  if (!group.ok()) return Err{group.error()};
  const auto [gx, gy] = workgroups_64_folded(params.block_n_lines);
  // When each line starts afresh, no line needs the sum of those before it. Otherwise the totals
  // must come before the carry scan, and both before the scan that starts from them.
  if (!params.reset_each_row) {
    encoder.dispatch(totals, *group, gx, gy, 1, "quorvane.gpu.dc_block_shift.line_totals.pass");
    encoder.dispatch(carry, *group, 1, 1, 1, "quorvane.gpu.dc_block_shift.carry_scan.pass");
  }
  encoder.dispatch(scan, *group, gx, gy, 1, "quorvane.gpu.dc_block_shift.scan.pass");
  encoder.dispatch(recompose, *group, workgroups_16(params.width), workgroups_16(params.height), 1,
                   "quorvane.gpu.dc_block_shift.recompose.pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
