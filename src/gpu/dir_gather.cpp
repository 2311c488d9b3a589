/*
 * Runs the directional gather kernel, either as a pass recorded into a caller's encoder or as a
 * whole round trip for pixels in main memory. The round trip checks the size, gets the shared
 * device and registry, uploads, records through the first function, submits and reads back. The
 * submit has to come before the read-back, since until then the pass is only recorded. A step that
 * fails returns its error and the later ones do not run.
 */
#include "gpu/dir_gather.hpp"

#include <algorithm>
#include <string>

#include "gpu/context.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_dir_gather_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const DirGatherParams& params,
                                                  const BufferHandle& input, const BufferHandle* previous) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_directional_gather"); !s.ok())
    return Err{s.error()};
  DirGatherParams block = params;
  // Held in a copy, as the caller's block is const: 0 becomes 1 and 1000 becomes 256 before the
  // bytes are uploaded.
  block.samples = std::clamp(block.samples, 1u, 256u);
  const KernelPass pass{
      pipelines,    "main",       pass_labels("quorvane.gpu.dir_gather"), uint64_t(params.width) * params.height * 4,
      params.width, params.height};
  // The last binding is filled in every mode, with the input itself when the caller has no
  // previous frame.
  auto out =
      record_kernel_pass(ctx, encoder, pass, params_bytes(block), {input, nullptr, previous ? *previous : input});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<std::vector<uint8_t>> run_dir_gather_on_pixels(const DirGatherParams& params, std::span<const uint8_t> pixels,
                                                      std::optional<std::span<const uint8_t>> previous,
                                                      bool strict_readback) {
  // Tested before the size check and the device lookup, so an empty frame succeeds on a machine
  // with no GPU.
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>{};
  const uint64_t expected = uint64_t(params.width) * params.height * 4;
  if (pixels.size() != expected)
    return Err{"gpu_directional_gather: input " + std::to_string(pixels.size()) + " bytes does not match " +
               size_text(params.width, params.height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const GpuContext& ctx = **device;
  const KernelPipelines* pipelines = (*registry)->find("dir_gather");
  if (!pipelines) return Err{std::string("the pipeline registry has no dir_gather kernel")};
  auto input = upload_layer_buffer(ctx, pixels);
  if (!input.ok()) return Err{input.error()};
  // Declared outside the branch because the dispatch below takes a pointer to the handle.
  std::optional<BufferHandle> prev;
  if (previous) {
    auto up = upload_layer_buffer(ctx, *previous);
    if (!up.ok()) return Err{up.error()};
    prev = *up;
  }
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.dir_gather.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto out = dispatch_dir_gather_kernel(*pipelines, ctx, *enc, params, *input, prev ? &*prev : nullptr);
  if (!out.ok()) return Err{out.error()};
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  if (strict_readback) return download_layer_buffer(ctx, out->buffer, out->buffer->size(), params.width, params.height);
  return download_layer_pixels(ctx, out->buffer, out->buffer->size(), params.width, params.height);
}

}  // namespace qv::gpu
