/*
 * Records one GPU compute pass per call to derive, process, combine or apply a mask, into an
 * encoder the caller owns. The public functions differ only in the kernel set, entry point, label
 * prefix and input buffers they hand to one shared helper, which finds the kernel, sizes the
 * output from the params and returns the new buffer. No state is kept here between calls, so
 * passes are chained by giving one call's result to the next as an input.
 */
#include "gpu/mask_pipeline.hpp"

#include <string>
#include <vector>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {
namespace {

// `inputs` in binding order after the block; the output follows them. Masks and layers are both
// four bytes a pixel.
Result<BufferHandle> record_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                      CommandEncoder& encoder, const MaskPipelineParams& params,
                                      std::vector<BufferHandle> inputs, std::string_view kernel_name,
                                      std::string_view entry, std::string_view prefix) {
  // Looked up before the size is tested, so a registry without the kernels is an error even for an
  // empty image.
  const KernelPipelines* kernel = registry.find(kernel_name);
  if (!kernel) return Err{std::string("mask pipeline: the pipeline registry has no mask kernels")};
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass for an empty
  // image.
  const uint64_t pixels = uint64_t(params.width) * params.height;
  if (pixels == 0) return create_output_buffer(ctx, 4, std::string(prefix) + ".out");
  const KernelPass pass{*kernel, entry, pass_labels(prefix), pixels * 4, params.width, params.height};
  // The null keeps the output's slot, last in the binding order; only the output's size and label
  // are settled here.
  inputs.push_back(nullptr);
  return record_kernel_pass(ctx, encoder, pass, params_bytes(params), std::move(inputs));
}

}  // namespace

Result<BufferHandle> record_derive_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                             CommandEncoder& encoder, const MaskPipelineParams& params,
                                             const BufferHandle& layer) {
  return record_mask_pass(registry, ctx, encoder, params, {layer}, "mask_pipeline", "derive_mask",
                          "quorvane.gpu.mask_pipeline.derive");
}

Result<BufferHandle> record_process_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const MaskPipelineParams& params,
                                              const BufferHandle& mask) {
  return record_mask_pass(registry, ctx, encoder, params, {mask}, "mask_pipeline", "process_mask",
                          "quorvane.gpu.mask_pipeline.process");
}

// The order of a and b counts for Subtract: a = 0.25 and b = 0.75 give 0, while swapped they give
// 0.5.
Result<BufferHandle> record_combine_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const MaskPipelineParams& params,
                                              const BufferHandle& a, const BufferHandle& b) {
  return record_mask_pass(registry, ctx, encoder, params, {a, b}, "mask_pipeline.combine", "main",
                          "quorvane.gpu.mask_pipeline.combine");
}

// The result is a layer, not a mask, yet the shared helper sizes it correctly because both take
// four bytes a pixel.
Result<BufferHandle> record_composite_solid_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const MaskPipelineParams& params,
                                                 const BufferHandle& layer, const BufferHandle& mask) {
  return record_mask_pass(registry, ctx, encoder, params, {layer, mask}, "mask_pipeline.composite", "main",
                          "quorvane.gpu.mask_pipeline.composite");
}

}  // namespace qv::gpu
