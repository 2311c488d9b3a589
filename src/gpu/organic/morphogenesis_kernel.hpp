// The morphogenesis kernel and its CPU twin: a stateless, loopable field of twenty cosine waves
// over a warped domain, thresholded into labyrinth stripes, veins, spots, bubbles or contours and
// drawn as grey, as two colours or as a tint over the layer. Both sides hash with integers and
// take the same steps, so they agree within a step.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct MorphogenesisParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t seed = 0;
  uint32_t pattern = 0;  // 0 labyrinth, 1 veins, 2 spots, 3 bubbles, 4 contours
  float spacing = 2;     // pixels, at least 2
  float thickness = 0;   // the controls 0..1
  float bend = 0;
  float influence = 0;
  float phase = 0;  // the loop's fraction 0..1
  float detail = 0;
  float stretch = 0;
  float angle = 0;  // radians
  float softness = 0;
  float contour_density = 1;  // 1..8
  uint32_t output = 0;        // 0 grey, 1 duotone, 2 tint
  uint32_t invert = 0;
  float fg_r = 255, fg_g = 255, fg_b = 255;  // 0..255
  float bg_r = 0, bg_g = 0, bg_b = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(MorphogenesisParams) == 96);

// Records one pass into `encoder`; the output has the input's size.
Result<GpuLayerBuffer> record_morphogenesis_kernel_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const MorphogenesisParams& params,
                                                        const BufferHandle& input);

// `in` and `out` hold width x height RGBA8.
void morphogenesis_cpu(const MorphogenesisParams& params, const uint8_t* in, uint8_t* out);

}  // namespace qv::gpu
