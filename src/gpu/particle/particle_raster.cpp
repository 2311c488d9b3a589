/*
 * Draws particles with a raster pipeline and then runs a compute pass that produces the layer from
 * the raster's texels. The two pipelines and a reusable render target live in one process-wide
 * renderer, built on first use. Each call uploads its own parameters and palette, takes or creates
 * a target under the renderer's lock, and records the raster pass followed by the composite into
 * the caller's encoder. The target is the renderer's only state that changes between calls.
 */
#include "gpu/particle/particle_raster.hpp"

#include <algorithm>

#include "gpu/embedded_shaders.hpp"

namespace qv::gpu {
namespace {

Result<ParticleRenderer*> build_renderer() {
  const auto& ctx = shared_gpu_device();
  if (!ctx.ok()) return Err{ctx.error()};
  using enum Binding;
  auto layout = create_bind_group_layout(**ctx, {StorageRead, StorageRead, StorageRead}, "quorvane.gpu.particle.raster",
                                         kRasterStages);
  if (!layout.ok()) return Err{layout.error()};
  auto standard = create_raster_pipeline(**ctx, *layout, embedded_shader("particle_raster.vert"),
                                         embedded_shader("particle_raster.frag"), "quorvane.gpu.particle.raster.shader",
                                         "quorvane.gpu.particle.raster.pipeline");
  if (!standard.ok()) return Err{standard.error()};
  // Shares the fragment shader and the binding layout with the standard pipeline and differs in
  // its vertex shader, so one kind of bind group suits either.
  auto fields = create_raster_pipeline(**ctx, *layout, embedded_shader("particle_fields.vert"),
                                       embedded_shader("particle_raster.frag"), "quorvane.gpu.particle.fields.shader",
                                       "quorvane.gpu.particle.fields.pipeline");
  if (!fields.ok()) return Err{fields.error()};
  // Allocated only after both pipelines exist, so an early error leaves nothing behind.
  auto* renderer = new ParticleRenderer;  // never torn down, as the device it belongs to
  renderer->standard = std::move(*standard);
  renderer->fields = std::move(*fields);
  return renderer;
}

}  // namespace

// The fixed counts come first because mode 9 would otherwise reach the grid rule. A 100 x 50 grid
// gives 10000 instances in mode 6 and 5000 in a one-lane mode. `lanes` is 64 bits wide, so the
// product is formed in 64 bits before the cap brings it back into range.
uint32_t particle_instance_count(const ParticleParams& p) {
  if (p.mode == 11) return 1;
  if (p.mode == 9 && p.trail_pattern == 1) return p.quality >= 2 ? 5 : 3;
  if (p.mode == 9 && p.trail_pattern == 3) return 3;
  const uint64_t lanes = (p.mode == 6 || p.mode == 7 || p.mode == 9) ? 2 : 1;
  return uint32_t(std::min<uint64_t>(lanes * p.raster_grid_width * p.raster_grid_height, kMaxParticleInstances));
}

// The function-local static is built once even when threads race to the first call. A failed build
// is kept as well: later calls get the same error and do not try again.
const Result<ParticleRenderer*>& shared_particle_renderer() {
  static const Result<ParticleRenderer*> cell = build_renderer();
  return cell;
}

Result<GpuLayerBuffer> rasterize_particles_gpu(ParticleRenderer& renderer, const GpuPipelineRegistry& registry,
                                               const GpuContext& ctx, CommandEncoder& encoder,
                                               const ParticleParams& params, const BufferHandle& input,
                                               std::span<const uint8_t, 1024> palette) {
  const uint32_t w = params.width, h = params.height;
  // The shaders bind this buffer with the picture's dimensions, so its size has to match exactly.
  if (input->size() != uint64_t(w) * h * 4)
    return Err{"gpu_particle: input " + std::to_string(input->size()) + " bytes does not match " + std::to_string(w) +
               "x" + std::to_string(h) + " RGBA"};
  const auto& pipeline = standard_particle_mode(params.mode) ? renderer.standard : renderer.fields;
  const auto* composite = registry.find("particle_raster");
  if (!composite) return Err{std::string("the pipeline registry has no particle_raster kernel")};
  // Fresh upload buffers every render (from the pool): a mapped rewrite of shared ones would race
  // with a render still in flight.
  auto uniform = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(&params), sizeof params}, STORAGE,
                                    "quorvane.gpu.particle.params.upload");
  if (!uniform.ok()) return Err{uniform.error()};
  auto lut = create_buffer_init(ctx, palette, STORAGE, "quorvane.gpu.particle.lut.upload");
  if (!lut.ok()) return Err{lut.error()};
  std::shared_ptr<const RenderTarget> target;
  {
    // The lock spans the test, the replacement and the copy of the handle. Without it two renders
    // could both find the target free and draw into it.
    std::lock_guard lock(renderer.target_lock);
    // A target some encoder still holds belongs to a render in flight: drawing into it again
    // would race with that render's copy, so this one gets its own.
    const bool busy = renderer.target && renderer.target.use_count() > 1;
    if (!renderer.target || busy || renderer.target->width != w || renderer.target->height != h) {
      auto t = create_render_target(ctx, *renderer.standard, w, h, "quorvane.gpu.particle.raster.target");
      if (!t.ok()) return Err{t.error()};
      // Drops only the renderer's own reference; a render that still holds the old target keeps it
      // alive.
      renderer.target = std::move(*t);
    }
    // This copy raises the count above 1, which is how the next caller sees that the target is in
    // use.
    target = renderer.target;
  }
  auto texels =
      create_buffer(ctx, render_target_texel_bytes(w, h), STORAGE | COPY_DST, "quorvane.gpu.particle.raster.texels");
  if (!texels.ok()) return Err{texels.error()};
  // At least 4 bytes, so that a picture without pixels does not ask for an empty buffer.
  auto out =
      create_buffer(ctx, std::max<uint64_t>(uint64_t(w) * h * 4, 4), kLayerUsage, "quorvane.gpu.particle.raster.out");
  if (!out.ok()) return Err{out.error()};
  auto raster_group =
      create_bind_group(ctx, pipeline->layout, {*uniform, input, *lut}, "quorvane.gpu.particle.raster.bg");
  if (!raster_group.ok()) return Err{raster_group.error()};
  auto composite_group = create_bind_group(ctx, composite->layout, {*uniform, input, *texels, *out},
                                           "quorvane.gpu.particle.raster.composite.bg");
  if (!composite_group.ok()) return Err{composite_group.error()};
  // The raster pass is given `texels`, which the composite group binds, so it must be recorded
  // before the composite dispatch.
  record_raster_pass(encoder, pipeline, *raster_group, target, 6, particle_instance_count(params), *texels);
  // Rounded up to whole groups of 16 pixels: 1920 x 1080 takes 120 x 68.
  encoder.dispatch(composite->entry("composite_main"), *composite_group, (w + 15) / 16, (h + 15) / 16, 1,
                   "quorvane.gpu.particle.raster.composite.pass");
  return GpuLayerBuffer{*out, w, h};
}

}  // namespace qv::gpu
