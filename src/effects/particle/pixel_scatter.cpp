/*
 * Serves the particle effect through two entries: one records into an encoder over a resident
 * buffer, the other takes and returns bytes. For "scatter" both build the same block, hand the
 * input back when nothing can move and otherwise dispatch the kernel; the byte entry alone can
 * fall back to the CPU pass. The simulated modes share one recorder that picks the pyro kernel or
 * the particle raster, and a failure there ends as an error text. In both entries the mode text
 * decides the route before any device work.
 */
#include "effects/particle/pixel_scatter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "effects/length_units.hpp"
#include "effects/mosh_field.hpp"
#include "effects/particle/particle_raster_params.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/render_cancel.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/per_pixel_cpu.hpp"

namespace qv::effects {

namespace {

// The glitch family's position hash, its low 24 bits as a unit value.
float ps_hash01(std::uint32_t x, std::uint32_t y, std::uint32_t s) {
  // Dividing by 2^24 - 1 makes both ends reachable: low bits of 0 give 0.0 and 0xffffff gives 1.0.
  // A float holds 24-bit integers exactly, so the conversion itself loses nothing.
  return float(gpu::cpu::bc_hash(x, y, s) & 0x00ffffffu) / 16777215.0f;
}

// The source pixel's offset, in the kernel's arithmetic.
std::array<float, 2> offset_for(const gpu::ScatterParams& p, std::uint32_t x, std::uint32_t y) {
  // The hash picks a distance from amount * (1 - spread) up to amount: amount 40 with spread 0.25
  // gives 30 to 40. Each draw in this function shifts the seed by its own constant, so distance
  // and direction do not reuse one hash value.
  const float mag = p.amount * gpu::cpu::lerp(1.0f - p.spread, 1.0f, ps_hash01(x, y, p.seed + 101));
  float dx, dy;
  if (p.mode == 1) {
    // The noise value is read as a fraction of a full turn, so 0.25 points towards larger y.
    const float angle = mosh_perlin2(float(x) * p.inv_scale, float(y) * p.inv_scale, p.seed) * 6.2831853f;
    dx = std::cos(angle), dy = std::sin(angle);
  } else if (p.mode == 2) {
    // A sideways part of at most 0.3 against a fall of 1 leans the direction by no more than about
    // 17 degrees. Normalizing afterwards keeps the offset's length at `mag` whatever the jitter.
    const float j = (ps_hash01(x, y, p.seed + 307) - 0.5f) * 0.6f;
    const float len = std::sqrt(j * j + 1.0f);
    dx = j / len, dy = 1.0f / len;
  } else if (p.mode == 3) {
    dx = p.dir_x, dy = p.dir_y;
  } else {
    // Mode 0 pushes straight away from the centre. The length test below guards the division for a
    // pixel lying on the centre itself.
    const float ex = float(x) - p.center_x, ey = float(y) - p.center_y;
    const float len = std::sqrt(ex * ex + ey * ey);
    if (len > 1e-4f) {
      dx = ex / len, dy = ey / len;
    } else {
      // A pixel at the centre leaves in a seeded direction rather than staying put.
      const float angle = ps_hash01(x, y, p.seed + 211) * 6.2831853f;
      dx = std::cos(angle), dy = std::sin(angle);
    }
  }
  // Reassembly shrinks the whole offset linearly: 0 keeps it, 0.75 leaves a quarter, 1 puts the
  // pixel back in its own place.
  return {dx * mag * (1.0f - p.reassembly), dy * mag * (1.0f - p.reassembly)};
}

// In either case every offset is zero and each pixel would land on itself, so callers may return
// the input instead of running a pass. The negated comparison counts a NaN amount as no movement.
bool nothing_moves(const gpu::ScatterParams& p) { return p.reassembly >= 1.0f || !(p.amount > 0.0f); }

// A simulated mode at zero density or opacity draws nothing: the input passes through.
bool particle_emits_nothing(const ParticleParameters& p) { return !(p.density > 0.0f) || !(p.opacity > 0.0f); }

}  // namespace

gpu::ScatterParams build_pixel_scatter_gpu_params(const ParticleParameters& p, std::uint32_t width,
                                                  std::uint32_t height) {
  gpu::ScatterParams s;
  s.width = width;
  s.height = height;
  // Texts not listed, here and for the gap below, fall to 0: the radial push, and transparent
  // gaps.
  s.mode = p.scatterMode == "noise" ? 1 : p.scatterMode == "gravity" ? 2 : p.scatterMode == "directional" ? 3 : 0;
  s.gap_mode = p.gapMode == "source" ? 1 : p.gapMode == "black" ? 2 : 0;
  // A percentage is taken of the shorter side, so 10 percent at 1920 x 1080 is 108 pixels; other
  // units are used as pixels directly.
  const float amount = is_percent_unit(p.scatterAmountUnit) ? p.scatterAmount * float(std::min(width, height)) / 100.0f
                                                            : p.scatterAmount;
  // The upper cap also makes an infinite amount finite, which would otherwise turn into NaN when
  // multiplied by a zero direction.
  s.amount = amount > 0.0f ? std::min(amount, 16777216.0f) : 0.0f;  // NaN too
  s.center_x = p.centerX * float(width);
  s.center_y = p.centerY * float(height);
  // The cosine of an infinite angle is NaN, so an angle that is not finite becomes 0, which points
  // along +x.
  const float radians = std::isfinite(p.angle) ? p.angle * 0.017453292f : 0.0f;
  s.dir_x = std::cos(radians);
  s.dir_y = std::sin(radians);
  s.reassembly = clamp_unit(p.reassembly);
  s.spread = clamp_unit(p.spread);
  // Dividing by the longer side ties the noise to the picture and not to its pixel count: scale 4
  // spans 4 noise units along that side at every size. The 1 keeps the division defined for an
  // empty image.
  s.inv_scale = std::max(p.noiseScale, 0.1f) / float(std::max({width, height, 1u}));
  s.seed = p.seed;
  return s;
}

bool is_simulated_scatter_mode(std::string_view mode) {
  // "scatter" itself is not listed, so callers have to test for it before asking here.
  for (std::string_view m : {"sand", "flow", "dust", "pyro", "field", "embers", "trails", "quantum", "weather",
                             "emitters", "cymatic_sand", "stipple_fields", "faraday_liquid", "magnetic_filings"})
    if (mode == m) return true;
  return false;
}

Bytes pixel_scatter_cpu(const Bytes& pixels, const gpu::ScatterParams& p) {
  const std::size_t count = std::size_t(p.width) * p.height;
  // Planes 0 to 3 add up the channels and plane 4 counts the arrivals. Several sources may hit one
  // destination, so a parallel version of this loop would need atomic adds or separate planes.
  std::vector<std::uint32_t> sums[5];
  for (auto& plane : sums) plane.assign(count, 0);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const auto [ox, oy] = offset_for(p, x, y);
      // Rounds to the nearest pixel: column 10 with an offset of 2.6 becomes floor(13.1) = 13.
      const float fx = std::floor(float(x) + ox + 0.5f), fy = std::floor(float(y) + oy + 0.5f);
      // Checked while still float, because converting a negative or too large value to an integer
      // is undefined. Pixels that leave the image are dropped, neither wrapped nor clamped, and
      // the negated form drops NaN as well.
      if (!(fx >= 0.0f && fy >= 0.0f && fx < float(p.width) && fy < float(p.height))) continue;
      const std::size_t to = std::size_t(fy) * p.width + std::size_t(fx), from = (std::size_t(y) * p.width + x) * 4;
      for (int c = 0; c < 4; ++c) sums[c][to] += pixels[from + c];
      ++sums[4][to];
    }
  Bytes out(pixels.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Adding half the weight before dividing rounds the mean to nearest, halves upwards: a sum of
    // 10 from 4 arrivals gives (10 + 2) / 4 = 3. With no arrivals there is nothing to divide, and
    // the gap mode supplies the source pixel, opaque black or transparent black.
    const std::uint32_t weight = sums[4][i];
    for (int c = 0; c < 4; ++c) {
      std::uint8_t v;
      if (weight != 0)
        v = std::uint8_t((sums[c][i] + weight / 2) / weight);
      else if (p.gap_mode == 1)
        v = pixels[i * 4 + c];
      else
        v = p.gap_mode == 2 && c == 3 ? 255 : 0;
      out[i * 4 + c] = v;
    }
  }
  return out;
}

namespace {

// Asks the raster's own conversion for the mode number, so the text is not matched a second time
// here. Only the mode is read, hence the 1 x 1 size.
bool is_pyro(const ParticleParameters& p) { return scatter_simulation_gpu_params(p, 1, 1).mode == 8; }

// What a simulated mode answers when it cannot run on the device.
std::string gpu_failure(const ParticleParameters& p, const std::string& reason) {
  return (is_pyro(p) ? "Pyro requires a GPU adapter: " : "Particle requires a GPU adapter: ") + reason;
}

// The simulated modes over a resident input: raster mode 8 is the pyro kernel's, every other
// mode the particle raster's.
Result<gpu::GpuLayerBuffer> record_simulated_particles(const ParticleParameters& parameters, const gpu::GpuContext& ctx,
                                                       const gpu::GpuPipelineRegistry& registry,
                                                       gpu::CommandEncoder& encoder, const gpu::BufferHandle& input,
                                                       std::uint32_t width, std::uint32_t height) {
  const gpu::ParticleParams params = scatter_simulation_gpu_params(parameters, width, height);
  const auto lut = build_scatter_gradient_lut(parameters);
  // For mode 8 the raster block serves only to make this choice; the pyro kernel gets a block of
  // its own. Errors leave here without a prefix, which both callers add through gpu_failure.
  if (params.mode == 8) {
    const auto* pyro = registry.find("pyro");
    if (!pyro) return Err{std::string("the pipeline registry has no pyro kernel")};
    return gpu::dispatch_pyro_kernel(*pyro, ctx, encoder, pyro_gpu_params(parameters, width, height), input, lut);
  }
  const auto& renderer = gpu::shared_particle_renderer();
  if (!renderer.ok()) return Err{renderer.error()};
  return gpu::rasterize_particles_gpu(**renderer, registry, ctx, encoder, params, input, lut);
}

}  // namespace

Result<std::optional<gpu::GpuLayerBuffer>> record_pixel_scatter_kernel(const ParticleParameters& parameters,
                                                                       const ResidentKernelCall& call) {
  const std::string& mode = parameters.effectType;
  if (mode != "scatter") {
    // Unknown modes go to the CPU entry, which answers them.
    if (!is_simulated_scatter_mode(mode)) return std::optional<gpu::GpuLayerBuffer>();
    // Returns the caller's own buffer with nothing recorded into the encoder.
    if (call.width == 0 || call.height == 0 || particle_emits_nothing(parameters))
      return std::optional<gpu::GpuLayerBuffer>(gpu::GpuLayerBuffer{call.input, call.width, call.height});
    auto out = record_simulated_particles(parameters, call.ctx, call.registry, call.encoder, call.input, call.width,
                                          call.height);
    if (!out.ok()) return Err{gpu_failure(parameters, out.error())};
    return std::optional<gpu::GpuLayerBuffer>(std::move(*out));
  }
  const gpu::ScatterParams p = build_pixel_scatter_gpu_params(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || nothing_moves(p))
    return std::optional<gpu::GpuLayerBuffer>(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const auto* pipelines = call.registry.find("pixel_scatter");
  // Unlike the byte entry, this one has no pixels in memory to run the CPU pass on, so a missing
  // kernel is an error.
  if (!pipelines) return Err{std::string("particle: the pixel scatter kernel is not available")};
  auto out = gpu::dispatch_pixel_scatter_kernel(*pipelines, call.ctx, call.encoder, p, call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional<gpu::GpuLayerBuffer>(std::move(*out));
}

Result<Bytes> run_pixel_scatter_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const ParticleParameters& parameters) {
  if (auto size = check_rgba_frame_size("Particle", pixels.size(), width, height); !size.ok()) return Err{size.error()};
  // An empty frame is answered before the mode is looked at, so even an unknown mode gives an
  // empty result here.
  if (width == 0 || height == 0) return Bytes{};
  const std::string& mode = parameters.effectType;
  if (mode == "scatter") {
    const gpu::ScatterParams p = build_pixel_scatter_gpu_params(parameters, width, height);
    if (nothing_moves(p)) return pixels;
    // Without a device, or with an image it cannot bind, the CPU twin gives the same bytes.
    auto gpu_out = gpu::run_image_round_trip(
        "quorvane.gpu.pixel_scatter", pixels, width, height,
        [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
            const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
          const auto* pipelines = registry.find("pixel_scatter");
          if (!pipelines) return Err{std::string("the pipeline registry has no pixel_scatter kernel")};
          return gpu::dispatch_pixel_scatter_kernel(*pipelines, ctx, encoder, p, input);
        });
    // An empty result counts as a failure too, and the GPU's error text is dropped because the CPU
    // pass below still answers.
    if (gpu_out.ok() && !gpu_out->empty()) return Bytes(std::move(*gpu_out));
    // Asked before the serial CPU pass starts, so a cancelled render does not pay for it.
    if (auto c = check_render_cancelled("pixel_scatter cancelled before scatter"); !c.ok()) return Err{c.error()};
    return pixel_scatter_cpu(pixels, p);
  }
  if (!is_simulated_scatter_mode(mode)) return Err{"Unknown particle sub-mode: " + mode};
  if (particle_emits_nothing(parameters)) return pixels;
  auto out = gpu::run_image_round_trip(
      is_pyro(parameters) ? "quorvane.gpu.pyro" : "quorvane.gpu.particle.raster", pixels, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
          const gpu::BufferHandle& input) {
        return record_simulated_particles(parameters, ctx, registry, encoder, input, width, height);
      });
  if (!out.ok()) return Err{gpu_failure(parameters, out.error())};
  return Bytes(std::move(*out));
}

}  // namespace qv::effects
