/*
 * Draws the effect in a single compute pass that reads the parameters, the input layer and the
 * palette and writes a new buffer; each set-up failure returns its error before anything is
 * recorded.
 */
#include "gpu/particle/pyro_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_pyro_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                            CommandEncoder& encoder, const PyroParams& params,
                                            const BufferHandle& input, std::span<const uint8_t, 1024> palette) {
  const std::string prefix = "quorvane.gpu.pyro";
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_pyro"); !s.ok()) return Err{s.error()};
  // Four bytes a pixel, multiplied in 64 bits: 1920 x 1080 takes 8,294,400 bytes.
  auto out = create_output_buffer(ctx, uint64_t(params.width) * params.height * 4, prefix + ".out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, params, prefix + ".params.upload");
  if (!block.ok()) return Err{block.error()};
  auto lut = create_buffer_init(ctx, palette, STORAGE | COPY_DST, prefix + ".lut.upload");
  if (!lut.ok()) return Err{lut.error()};
  // The buffers carry no binding numbers, so their order here has to agree with the pipeline
  // layout: parameters, input, palette, output.
  auto group = create_bind_group(ctx, pipelines.layout, {*block, input, *lut, *out}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  auto pipeline = pipelines.entry("main");
  if (!pipeline) return Err{std::string("gpu_pyro: no main entry point")};
  encoder.dispatch(pipeline, *group, workgroups_16(params.width), workgroups_16(params.height), 1, prefix + ".pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
