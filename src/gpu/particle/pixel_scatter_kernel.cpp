/*
 * Records a three-pass compute job: the layer is checked, the buffers are made, and clear, scatter
 * and resolve run over one shared bind group, handing results on through the accumulator.
 */
#include "gpu/particle/pixel_scatter_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_pixel_scatter_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const ScatterParams& params,
                                                     const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.pixel_scatter";
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_pixel_scatter"); !s.ok())
    return Err{s.error()};
  // Widened before the multiply so that byte sizes stay in 64 bits: a 16384 x 16384 layer needs
  // 5,368,709,120 accumulator bytes, more than 32 bits hold.
  const uint64_t pixels = uint64_t(params.width) * params.height;
  auto accum = create_output_buffer(ctx, pixels * 20, prefix + ".accum");
  if (!accum.ok()) return Err{accum.error()};
  auto out = create_output_buffer(ctx, pixels * 4, prefix + ".out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, params, prefix + ".params");
  if (!block.ok()) return Err{block.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*block, input, *accum, *out}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  // The order is fixed: scatter adds onto the accumulator, so it must start cleared, and resolve
  // needs every contribution to be in.
  for (const char* entry : {"clear", "scatter", "resolve"}) {
    auto pipeline = pipelines.entry(entry);
    if (!pipeline) return Err{std::string("gpu_pixel_scatter: no ") + entry + " entry point"};
    encoder.dispatch(pipeline, *group, workgroups_16(params.width), workgroups_16(params.height), 1,
                     prefix + "." + entry + ".pass");
  }
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
