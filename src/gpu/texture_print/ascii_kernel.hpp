// The ASCII effect's two GPU passes: per-cell statistics (alpha-weighted average colour and its
// luminance), then every pixel composites the glyph tiles of its cell and the eight around it.
// The CPU steps of effects/ascii give the same result.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/print_kernels.hpp"

namespace qv::gpu {

struct AsciiStatsParams {
  uint32_t width = 0, height = 0, cell = 1, cols = 0, rows = 0, _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(AsciiStatsParams) == 32);

struct AsciiParams {
  uint32_t width = 0, height = 0, cell = 1, cols = 0, glyph_w = 0, glyph_h = 0, num_chars = 1;
  uint32_t color_mode = 0;  // 1: glyphs in the cell's average colour, else in fg
  uint32_t invert = 0;
  int32_t glyph_offset_x = 0, glyph_offset_y = 0;  // the tile's origin from the cell's
  uint32_t _pad0 = 0;
  float gamma = 1, _pad3 = 0, _pad4 = 0, _pad5 = 0;
  Vec4 fg, bg;  // RGBA 0..255
};
static_assert(sizeof(AsciiParams) == 96);

// What the effect resolved: the cell, the atlas (num_chars tiles of glyph_w x glyph_h coverage
// bytes in ramp order) and the colours.
struct AsciiRender {
  uint32_t cell = 1;
  std::span<const uint8_t> atlas;
  uint32_t glyph_w = 0, glyph_h = 0, num_chars = 1;
  std::array<uint8_t, 4> fg{}, bg{};
  bool cell_colour = false, invert = false;
  float gamma = 1;
  int32_t offset_x = 0, offset_y = 0;
};

// Both passes over a resident source; the output buffer is returned without waiting.
Result<GpuLayerBuffer> dispatch_ascii_stats_kernel(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                   const AsciiRender& render, const BufferHandle& input, uint32_t width,
                                                   uint32_t height);

// Upload, both passes, read back; no device or registry answers its reason text.
Result<std::vector<uint8_t>> run_ascii_kernel(const AsciiRender& render, std::span<const uint8_t> pixels,
                                              uint32_t width, uint32_t height);

}  // namespace qv::gpu
