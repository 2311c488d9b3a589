/*
 * Applies the halftone shader to a layer buffer in one compute pass, either recorded into an
 * encoder the caller owns or wrapped in a private one that is submitted at once.
 */
#include "gpu/halftone_kernel.hpp"

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_halftone_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                CommandEncoder& encoder, const HalftoneParams& params,
                                                const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_halftone"); !s.ok()) return Err{s.error()};
  // Widening before the multiplication matters: 40000 x 30000 pixels need 4,800,000,000 bytes,
  // more than 32 bits hold.
  const KernelPass pass{
      pipelines,    "main",       pass_labels("quorvane.gpu.halftone"), uint64_t(params.width) * params.height * 4,
      params.width, params.height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<GpuLayerBuffer> encode_halftone(const KernelPipelines& pipelines, const GpuContext& ctx,
                                       const HalftoneParams& params, const BufferHandle& input) {
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.halftone.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto out = dispatch_halftone_kernel(pipelines, ctx, *enc, params, input);
  if (!out.ok()) return out;
  // A recording error has returned by now, so a failed pass is never submitted. The result stays a
  // GPU buffer; no pixels are read back here.
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return out;
}

}  // namespace qv::gpu
