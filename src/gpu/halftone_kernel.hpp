// The halftone kernel: one pass over a layer buffer with its screen and press-model block.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// As the shader declares it (std140).
struct HalftoneParams {
  uint32_t width = 0, height = 0;
  uint32_t pattern = 0;     // 0 dot, 1 line, 2 square, 3 cross, 4 diamond, 5 ring, 6 ellipse, 7 Euclidean
  uint32_t color_mode = 0;  // 0 monochrome, 1 duotone, 2 CMYK
  float angle_rad = 0, dot_size = 1, threshold = 0.5f;
  uint32_t registration_marks = 0;
  Vec4 ink, paper, cmyk_angles;
  float dot_gain = 0, pad0 = 0, pad1 = 0, pad2 = 0;
  uint32_t enhanced_mode = 0, quality_octaves = 0, print_seed = 0, pad3 = 0;
  float black_generation = 0, ink_limit = 0, plate_curve = 0, trapping = 0;
  float overprint = 0, paper_absorption = 0, registration_drift = 0, pad4 = 0;
  Vec4 plate_offsets_01, plate_offsets_23;
};
static_assert(sizeof(HalftoneParams) == 176);

// Records the pass into `encoder` and returns the output.
Result<GpuLayerBuffer> dispatch_halftone_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                CommandEncoder& encoder, const HalftoneParams& params,
                                                const BufferHandle& input);

// The same in an encoder of its own, submitted.
Result<GpuLayerBuffer> encode_halftone(const KernelPipelines& pipelines, const GpuContext& ctx,
                                       const HalftoneParams& params, const BufferHandle& input);

}  // namespace qv::gpu
