/*
 * Records a two-step block mosh into the caller's encoder: a search that fills a buffer of block
 * vectors, then a reconstruction that writes the picture. Both steps use one bind group, so the
 * vectors pass between them on the GPU. Nothing is dispatched until the checks and allocations
 * have succeeded, so an error leaves the encoder without half the work.
 */
#include "gpu/temporal/temporal_data_mosh_kernel.hpp"

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_temporal_data_mosh_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                          CommandEncoder& encoder, const TemporalDataMoshParams& params,
                                                          const BufferHandle& current, const BufferHandle& previous) {
  // Zero must be refused before the block count below divides by it.
  if (params.block_px == 0) return Err{"gpu_temporal_data_mosh: the block size must be at least 1"};
  for (const BufferHandle* frame : {&current, &previous})
    if (auto s = check_layer_input(*frame, params.width, params.height, "gpu_temporal_data_mosh"); !s.ok())
      return Err{s.error()};
  const auto search = pipelines.entry("search"), reconstruct = pipelines.entry("reconstruct");
  if (!search || !reconstruct) return Err{"gpu_temporal_data_mosh: an entry point is missing"};
  // Rounds up so that a partial bottom row gets its block: height 50 with blocks of 16 gives 65 /
  // 16 = 4.
  const uint32_t blocks_y = (params.height + params.block_px - 1) / params.block_px;
  auto out =
      create_output_buffer(ctx, uint64_t(params.width) * params.height * 4, "quorvane.gpu.temporal_data_mosh.out");
  if (!out.ok()) return Err{out.error()};
  // Eight bytes per block. The column count comes from the caller's blocks_x, which must already
  // be width / block_px rounded up.
  auto vectors =
      create_output_buffer(ctx, uint64_t(params.blocks_x) * blocks_y * 8, "quorvane.gpu.temporal_data_mosh.vectors");
  if (!vectors.ok()) return Err{vectors.error()};
  auto uniform = create_params_buffer(ctx, params, "quorvane.gpu.temporal_data_mosh.params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*uniform, current, previous, *vectors, *out},
                                 "quorvane.gpu.temporal_data_mosh.bg");
  if (!group.ok()) return Err{group.error()};
  // The search is sized in blocks, one workgroup each, and must precede the reconstruction, which
  // is sized in pixels.
  encoder.dispatch(search, *group, params.blocks_x, blocks_y, 1, "quorvane.gpu.temporal_data_mosh.pass");
  encoder.dispatch(reconstruct, *group, workgroups_16(params.width), workgroups_16(params.height), 1,
                   "quorvane.gpu.temporal_data_mosh.reconstruct");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
