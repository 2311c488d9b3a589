// The particle raster: every particle one instanced screen-aligned quad whose place, size, colour
// and age are functions of its index, the phase and the source image (no state between frames),
// drawn into a transparent RGBA16F layer that a compute pass composites over the input.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/render_pipeline.hpp"

namespace qv::gpu {

struct ParticleParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 1;  // 1 sand .. 12 stipple_fields
  uint32_t color_mode = 0, seed = 0, quality = 1, blend_style = 0, gradient_source = 0;
  uint32_t cymatic_pattern = 0, weather_pattern = 0, pyro_pattern = 0, trail_pattern = 0;
  uint32_t particle_shape = 1, stipple_pattern = 0, field_source = 0;
  float phase = 0, density = 0, particle_size = 0.5f, opacity = 0, source_influence = 0;
  float center_x = 0, center_y = 0, angle = 0;
  float gravity = 0, turbulence = 0, coherence = 0, glow = 0, speed = 0, spread = 0, depth = 0, reassembly = 0,
        frequency = 0.25f, wave_mix = 0, node_sharpness = 0, settling = 0, drive = 0, loose_grains = 0,
        velocity_size = 0, trail_length = 0, emission = 0, life = 0;
  uint32_t raster_grid_width = 1, raster_grid_height = 1, raster_grid_padding = 0;
};
static_assert(sizeof(ParticleParams) == 176);

// The modes the standard field shader draws; the others belong to the specialist one.
inline bool standard_particle_mode(uint32_t mode) { return (mode >= 1 && mode <= 5) || mode == 7 || mode == 9; }

// The most instances one draw asks for: far past what a frame shows, short of what stalls a
// device (a tiny particle size on a huge frame would ask for billions).
inline constexpr uint32_t kMaxParticleInstances = 1u << 24;

// Instances of one draw: a single surface for Faraday liquid, the ribbons or rings of structured
// trails, else lanes x grid cells, at most kMaxParticleInstances.
uint32_t particle_instance_count(const ParticleParams& params);

// The raster pipelines and the cached render target, built once per process on the shared device.
struct ParticleRenderer {
  std::shared_ptr<const RasterPipeline> standard;
  std::shared_ptr<const RasterPipeline> fields;  // cymatic sand, magnetic filings, stipple fields, liquid
  std::mutex target_lock;
  // Re-created when the layer size changes or an encoder still holds it.
  std::shared_ptr<const RenderTarget> target;
};

// The renderer, or the reason this process has none (no device, or one that cannot rasterise).
const Result<ParticleRenderer*>& shared_particle_renderer();

// Records the raster pass and the composite into `encoder`; the output is a new layer buffer
// "quorvane.gpu.particle.raster.out". The composite is the registry's "particle_raster" kernel.
Result<GpuLayerBuffer> rasterize_particles_gpu(ParticleRenderer& renderer, const GpuPipelineRegistry& registry,
                                               const GpuContext& ctx, CommandEncoder& encoder,
                                               const ParticleParams& params, const BufferHandle& input,
                                               std::span<const uint8_t, 1024> palette);

}  // namespace qv::gpu
