// The brush kernel: painted dabs composited one gesture run a pass. Within a run each pixel takes
// only its strongest dab, so a stroke's overlapping dabs do not build up; runs stack in order.
// The effect's CPU path composites the same run tables with the same rule.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

enum BrushShape : uint32_t { kBrushRound = 0, kBrushSquare = 1 };
enum BrushMode : uint32_t { kBrushNormal = 0, kBrushErase = 1, kBrushDodge = 2, kBrushBurn = 3, kBrushSponge = 4 };

struct BrushRunParams {
  uint32_t width = 0, height = 0;
  uint32_t grid_w = 1, grid_h = 1;
  float cell_size = 16;  // pixels a grid cell
  float _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(BrushRunParams) == 32);

// One dab as the kernel reads it; colours 0..1, positions in pixels.
struct BrushStrokeEntry {
  float cx = 0, cy = 0, inv_radius = 1, half_box = 0;
  float r = 1, g = 1, b = 1, alpha = 0;
  float cos_angle = 1, sin_angle = 0, hardness = 1, _unused = 0;
  uint32_t shape = kBrushRound, mode = kBrushNormal, _tag2 = 0, _tag3 = 0;
};
static_assert(sizeof(BrushStrokeEntry) == 64);

// A run's dabs and its grid: the dabs that can touch cell c are
// cell_indices[cell_offsets[c] .. cell_offsets[c + 1]], cells row-major.
struct BrushGestureRun {
  std::vector<BrushStrokeEntry> strokes;
  std::vector<uint32_t> cell_offsets;  // grid_w * grid_h + 1
  std::vector<uint32_t> cell_indices;
  BrushRunParams params;
};

// Records one pass per run into the caller's encoder, each reading the previous one's output;
// `base` (the effect's input) is what erasing restores. No runs answer `base` itself.
Result<BufferHandle> dispatch_brush_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                           CommandEncoder& encoder, std::span<const BrushGestureRun> runs,
                                           const BufferHandle& base, uint32_t width, uint32_t height);

}  // namespace qv::gpu
