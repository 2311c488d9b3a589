/*
 * Blurs the input, then runs the sharpen kernel over the input and that blur, both in the caller's
 * encoder. The two kernels are looked up first, so a missing one returns an error before any pass
 * is recorded.
 */
#include "gpu/filter/sharpen_kernel.hpp"

#include "gpu/kernel_pass.hpp"
#include "gpu/rgba_blur.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_sharpen_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                               CommandEncoder& encoder, const SharpenParams& params, uint32_t radius,
                                               std::span<const float> weights, const BufferHandle& input) {
  const KernelPipelines* blur = registry.find("rgba_blur");
  const KernelPipelines* sharpen = registry.find("sharpen");
  if (!blur || !sharpen) return Err{std::string("gpu_sharpen: the pipeline registry has no sharpen kernels")};
  auto blurred = record_separable_rgba_blur(*blur, ctx, encoder, params.width, params.height, input, radius, weights);
  if (!blurred.ok()) return Err{blurred.error()};
  // Four bytes per pixel, widened before multiplying: 65536 x 16384 x 4 is 2^32, which would wrap
  // to 0 in 32 bits.
  const KernelPass pass{
      *sharpen,     "main",       pass_labels("quorvane.gpu.sharpen"), uint64_t(params.width) * params.height * 4,
      params.width, params.height};
  // The original goes before its blur; swapping them would exchange their roles in the kernel.
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, blurred->buffer, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
