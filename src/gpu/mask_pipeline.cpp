#include "gpu/mask_pipeline.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {
namespace {

Result<BufferHandle> record_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                      CommandEncoder& encoder, const MaskPipelineParams& params,
                                      const BufferHandle& input, std::string_view entry, std::string_view prefix) {
  const KernelPipelines* kernel = registry.find("mask_pipeline");
  if (!kernel) return Err{std::string("mask pipeline: the pipeline registry has no mask kernels")};
  const uint64_t pixels = uint64_t(params.width) * params.height;
  if (pixels == 0) return create_output_buffer(ctx, 4, std::string(prefix) + ".out");
  const KernelPass pass{*kernel, entry, pass_labels(prefix), pixels * 4, params.width, params.height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr});
}

}  // namespace

Result<BufferHandle> record_derive_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                             CommandEncoder& encoder, const MaskPipelineParams& params,
                                             const BufferHandle& layer) {
  return record_mask_pass(registry, ctx, encoder, params, layer, "derive_mask", "quorvane.gpu.mask_pipeline.derive");
}

Result<BufferHandle> record_process_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const MaskPipelineParams& params,
                                              const BufferHandle& mask) {
  return record_mask_pass(registry, ctx, encoder, params, mask, "process_mask", "quorvane.gpu.mask_pipeline.process");
}

}  // namespace qv::gpu
