// The lens flare kernel's block, its anchor ghosts and its CPU twin: a light source at an anchor
// (core, veiling glow, streak, halo, ghost blooms, diffraction haze) and, on request, flares
// raised by the picture's own highlights, mirrored through the optical centre.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct LensFlareParams {
  uint32_t width = 0, height = 0, ghost_count = 0, blades = 0;
  uint32_t source_mode = 0;  // 0 anchor, 1 highlights, 2 both
  uint32_t _pad_u0 = 0, _pad_u1 = 0, _pad_u2 = 0;
  float ax = 0, ay = 0, ox = 0, oy = 0;  // anchor and optical centre, pixels
  float intensity = 0, flare_angle = 0, cos_a = 1, sin_a = 0;
  float threshold = 0, falloff = 1, squeeze = 1, coating = 0, dirt = 0, ghost_falloff = 0, veiling_glare = 0,
        starburst = 0;
  float core_sigma = 1, glow_sigma = 1, streak_sx = 1, streak_sy = 1, halo_r = 0, halo_sigma = 1;  // pixels
  float glow = 0, halo = 0, streak = 0, dispersion = 0;
  uint32_t starburst_rays = 0;
  float starburst_len = 0;
  float core_r = 1, core_g = 1, core_b = 1, tint_r = 1, tint_g = 1, tint_b = 1, streak_r = 1, streak_g = 1,
        streak_b = 1;  // sRGB 0..1
  float _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(LensFlareParams) == 188);

struct GhostGpu {
  float gx = 0, gy = 0, radius = 0, rotation = 0, amp = 0, color_r = 0, color_g = 0, color_b = 0;
};
static_assert(sizeof(GhostGpu) == 32);

// Where the picture's highlights are looked for: a 10 x 6 grid, jittered by a hash, row by row.
// The same for every pixel, so worked out once on the host for both walks.
struct FlareSamplePoint {
  float x = 0, y = 0;
};
inline constexpr std::size_t kFlareSamplePoints = 60;
std::array<FlareSamplePoint, kFlareSamplePoints> lens_flare_sample_points(uint32_t width, uint32_t height);

// Records the flare over `layer` into the caller's encoder: one pass, the packed layer out.
Result<BufferHandle> record_lens_flare_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                            CommandEncoder& encoder, const LensFlareParams& params,
                                            std::span<const GhostGpu> ghosts, const BufferHandle& layer);

// Rows [y0, y1) of the flare over `in` (packed RGBA8 words, red low, straight alpha) into `out`;
// the picture's highlight samples are read from the whole of `in`.
void lens_flare_cpu_rows(const LensFlareParams& params, std::span<const GhostGpu> ghosts, const uint32_t* in,
                         uint32_t* out, uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
