// Texture displacement over an uploaded map: the per-pixel kernel's rule (id 10) with the map
// read from the map's own pixels, stretched over the canvas.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// Packed RGBA8 words; no pixels (or a zero side) reads as the flat map 0.5.
struct DisplacementMap {
  const uint32_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
};

// CPU rows [y0, y1) of `in` into `out` (width x height words each) for the block in `params`.
void texture_displacement_map_rows(const PerPixelParams& params, const uint32_t* in, const DisplacementMap& map,
                                   uint32_t* out, uint32_t y0, uint32_t y1);

// The GPU pass, recorded into the caller's encoder: `map` is RGBA8 of the block's map size.
Result<GpuLayerBuffer> dispatch_texture_displacement_asset_kernel(const GpuPipelineRegistry& registry,
                                                                  const GpuContext& ctx, CommandEncoder& encoder,
                                                                  const PerPixelParams& params,
                                                                  const BufferHandle& input,
                                                                  std::span<const uint8_t> map);

// Bytes in, bytes out on the shared device. A picture or map whose length does not match its
// size, a map with a zero side, or no device answers an error.
Result<std::vector<uint8_t>> run_texture_displacement_asset(const PerPixelParams& params,
                                                            std::span<const uint8_t> pixels,
                                                            std::span<const uint8_t> map);

}  // namespace qv::gpu
