/*
 * Checks a displacement map against its parameter block, uploads it and records one compute pass
 * that writes the displaced layer. The dispatcher records into the caller's encoder and expects
 * the picture in a buffer already. The bytes-in, bytes-out entry wraps it in a round trip that
 * supplies the registry, context, encoder and input buffer. A failed step returns its error at
 * once, so nothing after it runs.
 */
#include "gpu/displacement/texture_displacement_kernel.hpp"

#include <string>

#include "gpu/image_pass.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/per_pixel_blocks.hpp"

namespace qv::gpu {

namespace {

constexpr const char* kPrefix = "quorvane.gpu.texture_displacement_asset";

// The block carries the map's sides as floats, so adding 0.5 before the cast rounds to the nearest
// whole number: 255.9 gives 256, and 0.3 gives 0, which the dispatcher refuses.
std::pair<uint32_t, uint32_t> map_size(const PerPixelParams& params) {
  const auto block = per_pixel_block<TextureDisplacementParams>(params);
  return {uint32_t(block.map_width + 0.5f), uint32_t(block.map_height + 0.5f)};
}

}  // namespace

Result<GpuLayerBuffer> dispatch_texture_displacement_asset_kernel(const GpuPipelineRegistry& registry,
                                                                  const GpuContext& ctx, CommandEncoder& encoder,
                                                                  const PerPixelParams& params,
                                                                  const BufferHandle& input,
                                                                  std::span<const uint8_t> map) {
  const KernelPipelines* pipelines = registry.find("texture_displacement_asset");
  if (!pipelines) return Err{std::string(kPrefix) + ": the pipeline registry has no such kernel"};
  const auto [mw, mh] = map_size(params);
  // One operand is widened to 64 bits so that the product of two large sides does not wrap at 32
  // bits and match a short map. A 4 x 2 map must hold 32 bytes.
  if (mw == 0 || mh == 0 || map.size() != uint64_t(mw) * mh * 4)
    return Err{std::string(kPrefix) + ": map of " + std::to_string(map.size()) + " bytes does not match " +
               size_text(mw, mh) + " RGBA"};
  if (auto s = check_layer_input(input, params.width, params.height, kPrefix); !s.ok()) return Err{s.error()};
  auto map_buffer = upload_layer_buffer(ctx, map);
  if (!map_buffer.ok()) return Err{map_buffer.error()};
  const KernelPass pass{*pipelines,   "main",       pass_labels(kPrefix), uint64_t(params.width) * params.height * 4,
                        params.width, params.height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, *map_buffer, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<std::vector<uint8_t>> run_texture_displacement_asset(const PerPixelParams& params,
                                                            std::span<const uint8_t> pixels,
                                                            std::span<const uint8_t> map) {
  if (pixels.size() != uint64_t(params.width) * params.height * 4)
    return Err{std::string(kPrefix) + ": input of " + std::to_string(pixels.size()) + " bytes does not match " +
               size_text(params.width, params.height) + " RGBA"};
  return run_image_round_trip(
      kPrefix, pixels, params.width, params.height,
      [&](const GpuPipelineRegistry& registry, const GpuContext& ctx, CommandEncoder& enc, const BufferHandle& input) {
        // The lambda holds the params and the map span by reference, so both must stay alive until
        // the round trip has recorded the pass.
        return dispatch_texture_displacement_asset_kernel(registry, ctx, enc, params, input, map);
      });
}

}  // namespace qv::gpu
