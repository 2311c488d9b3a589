/*
 * Records the watercolor as a single compute pass over the source, its softened copy and two
 * masks, which the caller supplies ready made. The result is a bare buffer handle, so the caller
 * has to keep the width and height itself.
 */
#include "gpu/filter/watercolor_kernel.hpp"

#include <string>

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<BufferHandle> dispatch_watercolor_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                CommandEncoder& encoder, const WatercolorParams& params,
                                                const WatercolorInputs& inputs) {
  const KernelPipelines* kernel = registry.find("watercolor");
  if (!kernel) return Err{std::string("gpu_watercolor: the pipeline registry has no watercolor kernel")};
  // Output size at four bytes per pixel: 1920 x 1080 gives 8,294,400.
  const KernelPass pass{
      *kernel,      "enhanced_main", pass_labels("quorvane.gpu.watercolor"), uint64_t(params.width) * params.height * 4,
      params.width, params.height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(params),
                            {inputs.source, inputs.softened, inputs.wash_mask, inputs.edge_mask, nullptr});
}

}  // namespace qv::gpu
