/*
 * Runs a named compute kernel over an RGBA picture, from pixel bytes to pixel bytes or on a buffer
 * already on the GPU. The byte route hands a callback to the batched round trip, which supplies
 * the registry, context and input buffer, and the callback records the passes that yield the
 * output.
 */
#include "gpu/image_pass.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/step_batches.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_image_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                           CommandEncoder& encoder, std::string_view kernel, std::string_view entry,
                                           std::span<const uint8_t> params, const BufferHandle& input, uint32_t width,
                                           uint32_t height) {
  // The kernel name serves two forms: "halftone" would give the label prefix
  // "quorvane.gpu.halftone" and the error name "gpu_halftone".
  const std::string prefix = "quorvane.gpu." + std::string(kernel);
  if (auto s = check_layer_input(input, width, height, "gpu_" + std::string(kernel)); !s.ok()) return Err{s.error()};
  const KernelPass pass{pipelines, entry, pass_labels(prefix), uint64_t(width) * height * 4, width, height};
  // `params` goes through as raw bytes, so its layout must already match the kernel's uniform
  // block. The null entry holds the output's place after the source.
  auto out = record_kernel_pass(ctx, encoder, pass, params, {input, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, width, height};
}

Result<std::vector<uint8_t>> run_image_round_trip(std::string_view prefix, std::span<const uint8_t> pixels,
                                                  uint32_t width, uint32_t height, const RecordImagePasses& record) {
  return run_batched_image_round_trip(
      prefix, pixels, width, height, nullptr,
      [&](const GpuPipelineRegistry& registry, const GpuContext& ctx, StepBatches& batches, const BufferHandle& input) {
        // Handing over the batch's current encoder lets a callback written for one plain encoder
        // run unchanged.
        return record(registry, ctx, batches.encoder(), input);
      });
}

Result<std::vector<uint8_t>> run_image_pass(std::string_view kernel, std::string_view entry,
                                            std::span<const uint8_t> params, std::span<const uint8_t> pixels,
                                            uint32_t width, uint32_t height) {
  return run_image_round_trip("quorvane.gpu." + std::string(kernel), pixels, width, height,
                              [&](const GpuPipelineRegistry& registry, const GpuContext& ctx, CommandEncoder& enc,
                                  const BufferHandle& input) -> Result<GpuLayerBuffer> {
                                // The lookup waits until the callback because the registry is only
                                // available there; an unknown kernel becomes an error before
                                // anything is recorded.
                                const KernelPipelines* pipelines = registry.find(kernel);
                                if (!pipelines)
                                  return Err{"the pipeline registry has no " + std::string(kernel) + " kernel"};
                                return dispatch_image_pass(*pipelines, ctx, enc, kernel, entry, params, input, width,
                                                           height);
                              });
}

}  // namespace qv::gpu
