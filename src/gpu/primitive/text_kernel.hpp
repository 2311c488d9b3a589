// The text composite kernel: a text's raster (straight RGBA8, drawn on the CPU) laid over the
// layer through its placement, scrolled inside its own box. The CPU rows of
// text/text_composite.cpp compute the same pixels operation for operation.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct TextParams {
  uint32_t width = 0, height = 0;  // the layer
  uint32_t off_w = 0, off_h = 0;   // the raster
  uint32_t scroll_mode = 0;        // 0 none, 1 horizontal, 2 vertical
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
  // The anchor's position on the layer, then in the raster.
  float world_x = 0, world_y = 0, anchor_off_x = 0, anchor_off_y = 0;
  float cos = 1, sin = 0, inv_sx = 1, inv_sy = 1;
  float scroll_dx = 0, scroll_dy = 0, _pad3 = 0, _pad4 = 0;
};
static_assert(sizeof(TextParams) == 80);

// Checks the raster against the device's binding limit before anything is allocated or
// recorded: an oversize is an error, so the caller takes the CPU rows.
Status<> check_text_raster_binding(const GpuContext& ctx, uint64_t raster_bytes);

// Uploads the raster and records one pass over the layer into `encoder`, giving a new buffer.
Result<BufferHandle> encode_text_composite(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                           CommandEncoder& encoder, const TextParams& params,
                                           std::span<const uint8_t> raster, const BufferHandle& input);

}  // namespace qv::gpu
