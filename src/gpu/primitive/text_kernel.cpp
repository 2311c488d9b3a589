/*
 * Prepares the compute pass that lays a text raster over a layer. The sizes, the binding limit and
 * the kernel are checked first, so those errors come back before the raster is uploaded or
 * anything is recorded.
 */
#include "gpu/primitive/text_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Status<> check_text_raster_binding(const GpuContext& ctx, uint64_t raster_bytes) {
  return check_binding_size(ctx, raster_bytes, "quorvane.gpu.text.offscreen");
}

Result<BufferHandle> encode_text_composite(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                           CommandEncoder& encoder, const TextParams& params,
                                           std::span<const uint8_t> raster, const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_text"); !s.ok()) return Err{s.error()};
  // The product is widened to 64 bits before multiplying, so large sizes cannot wrap into a false
  // match. A 100x50 raster must be exactly 20000 bytes.
  if (params.off_w == 0 || params.off_h == 0 || raster.size() != uint64_t(params.off_w) * params.off_h * 4)
    return Err{"gpu_text: the raster is " + std::to_string(raster.size()) + " bytes, expected " +
               std::to_string(params.off_w) + "x" + std::to_string(params.off_h) + " RGBA"};
  if (auto s = check_text_raster_binding(ctx, raster.size()); !s.ok()) return Err{s.error()};
  const KernelPipelines* kernel = registry.find("text_composite");
  if (!kernel) return Err{std::string("gpu_text: the pipeline registry has no text composite kernel")};
  auto offscreen = upload_layer_buffer(ctx, raster);
  if (!offscreen.ok()) return Err{offscreen.error()};
  // The output is sized by the layer, not by the raster, and holds four bytes a pixel.
  const KernelPass pass{*kernel, "main", pass_labels("quorvane.gpu.text"), uint64_t(params.width) * params.height * 4,
                        params.width, params.height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, *offscreen, nullptr});
}

}  // namespace qv::gpu
