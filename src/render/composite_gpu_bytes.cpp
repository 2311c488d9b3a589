/*
 * Blends a layer over a base of the same width and height with the shared composite kernel and
 * returns the result as CPU bytes. The kernel is looked up before either image is uploaded, so a
 * missing one costs no transfer. An error from the lookup, an upload or the kernel run ends the
 * call at that step.
 */
#include "render/composite_gpu_bytes.hpp"

#include <algorithm>

#include "gpu/composite.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv {

Result<Bytes> composite_pixels_gpu(const gpu::GpuContext& ctx, const Bytes& base, const Bytes& layer,
                                   std::uint32_t width, std::uint32_t height, float opacity, std::uint32_t mode_id,
                                   const std::optional<document::ChannelOpacity>& channel_opacity) {
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const gpu::KernelPipelines* pipelines = (*registry)->find("composite");
  if (!pipelines) return Err{"composite pipeline missing"};
  auto base_buffer = gpu::upload_layer_buffer(ctx, base);
  if (!base_buffer.ok()) return Err{base_buffer.error()};
  auto layer_buffer = gpu::upload_layer_buffer(ctx, layer);
  if (!layer_buffer.ok()) return Err{layer_buffer.error()};
  gpu::ChannelOpacity channels;
  if (channel_opacity) {
    // Each factor is held to [0, 1], so 1.4 acts as 1; the layer's overall opacity goes on as
    // given.
    channels = {std::clamp(channel_opacity->red, 0.0f, 1.0f), std::clamp(channel_opacity->green, 0.0f, 1.0f),
                std::clamp(channel_opacity->blue, 0.0f, 1.0f), std::clamp(channel_opacity->alpha, 0.0f, 1.0f)};
  }
  auto out = gpu::composite_layers_gpu(*pipelines, ctx, *base_buffer, *layer_buffer, width, height, mode_id, opacity,
                                       channels);
  if (!out.ok()) return Err{out.error()};
  return gpu::download_layer_pixels(ctx, out->buffer, out->buffer->size(), width, height);
}

}  // namespace qv
