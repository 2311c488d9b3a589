/*
 * Records one pass of the wax kernel into an encoder that the caller submits. The caller runs the
 * horizontal pass first and hands its result back as the softened input of the composite.
 */
#include "gpu/surface/wax_kernel.hpp"

#include <string>

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<BufferHandle> dispatch_wax_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                         CommandEncoder& encoder, const WaxParams& params, const WaxInputs& inputs,
                                         bool horizontal) {
  const KernelPipelines* wax = registry.find("wax");
  if (!wax) return Err{std::string("gpu_wax: the pipeline registry has no wax kernel")};
  // One kernel holds both entry points, so both passes share the binding list below and an output
  // of four bytes per pixel.
  const KernelPass pass{*wax,
                        horizontal ? "blur_horizontal" : "main",
                        pass_labels("quorvane.gpu.wax"),
                        uint64_t(params.width) * params.height * 4,
                        params.width,
                        params.height};
  return record_kernel_pass(
      ctx, encoder, pass, params_bytes(params),
      {inputs.source, inputs.softened, inputs.wax_mask, inputs.edge_mask, nullptr, inputs.weights});
}

}  // namespace qv::gpu
