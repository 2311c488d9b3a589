// The pyro renderer: smoke, flame, sparks, fireworks or a dust blast drawn procedurally over the
// layer, one invocation a pixel.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct PyroParams {
  uint32_t width = 0, height = 0;
  uint32_t pattern = 0;     // 0 smoke_plume, 1 flame, 2 spark_shower, 3 fireworks, 4 dust_blast
  uint32_t color_mode = 0;  // 0 native, 1 warm, 2 cool, 3 mono, 4 spectrum, 5 gradient, 6 white
  uint32_t seed = 0, quality = 1, blend_style = 0, gradient_source = 0;
  float phase = 0, density = 0, particle_size = 0.5f, opacity = 0, source_influence = 0;
  float center_x = 0, center_y = 0, angle = 0;
  float gravity = 0, turbulence = 0, coherence = 0, glow = 0, speed = 0, spread = 0, trail_length = 0, emission = 0,
        life = 0;
  float _pad1 = 0, _pad2 = 0, _pad3 = 0;
};
static_assert(sizeof(PyroParams) == 112);

// Records the pass into the caller's encoder; the output is a new layer buffer
// "quorvane.gpu.pyro.out". The block and the palette go into fresh buffers every call, which the
// encoder holds until its submission's fence: a render still in flight never sees the next one's.
Result<GpuLayerBuffer> dispatch_pyro_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                            CommandEncoder& encoder, const PyroParams& params,
                                            const BufferHandle& input, std::span<const uint8_t, 1024> palette);

}  // namespace qv::gpu
