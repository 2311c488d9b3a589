/*
 * Turns an optics record and a frame size into one kernel block plus a list of ghosts, then has
 * them drawn. Resolving holds the controls to ranges, scales them by a lens profile, converts
 * sizes to pixels, mixes the colours, and places the ghosts last because they reuse the tint,
 * squeeze and dispersion worked out before. The CPU and device entry points take their settings
 * from one helper, so both draw from the same numbers. No settings means no flare, and both then
 * hand the input back.
 */
#include "effects/surface/lens_flare.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"

namespace qv::effects {

namespace {

// Factors multiplied onto the record's own controls, not replacements for them: a control left at
// zero stays zero before the later lower limits apply.
struct FlarePreset {
  float squeeze, coating, dirt, ghost_falloff, veiling, starburst, density;
};
// An unknown or empty profile name takes the last row, so a bad name still gives a usable flare
// rather than an error.
FlarePreset flare_preset(std::string_view profile) {
  if (profile == "anamorphic_blue") return {2.35f, 0.95f, 0.275f, 0.58f, 0.68f, 0.85f, 1.05f};
  if (profile == "spherical_clean") return {1.0f, 0.3f, 0.255f, 0.72f, 0.5f, 0.75f, 0.8f};
  if (profile == "dirty_zoom") return {1.18f, 0.5f, 0.43f, 0.44f, 1.0f, 1.3f, 1.45f};
  return {1.0f, 0.58f, 0.31f, 0.56f, 0.78f, 1.0f, 1.18f};
}

// No number takes the range's low end.
float held(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }
// The NaN test is needed because std::max(v, lo) returns v when v is NaN. There is no upper limit
// here; callers that need one add it.
float at_least(float v, float lo) { return std::isnan(v) ? lo : std::max(v, lo); }

}  // namespace

std::optional<LensFlareSettings> resolve_lens_flare(const OpticsParameters& p, std::uint32_t width,
                                                    std::uint32_t height, float intensity) {
  // Written as a negated comparison so that a NaN intensity also gives none.
  if (!(intensity > 0)) return std::nullopt;
  const float w = float(width), h = float(height), s = float(std::min(width, height));
  const FlarePreset preset = flare_preset(p.lensProfile);
  gpu::LensFlareParams b;
  b.width = width, b.height = height;
  b.blades = std::min(p.apertureBlades, 12u);
  b.source_mode = p.sourceMode == "anchor_and_highlights" ? 2 : p.sourceMode == "highlights" ? 1 : 0;
  // Positions are fractions of the frame and may lie outside it, so a source can sit off screen:
  // 0.5 at width 1920 is 960, and -2 is 3840 pixels left of the frame.
  b.ax = held(p.anchorX, -2, 3) * w, b.ay = held(p.anchorY, -2, 3) * h;
  b.ox = held(p.opticalCenterX, -1, 2) * w, b.oy = held(p.opticalCenterY, -1, 2) * h;
  b.intensity = intensity;
  b.flare_angle = p.angle * 0.017453292f;
  b.cos_a = std::cos(b.flare_angle), b.sin_a = std::sin(b.flare_angle);
  b.threshold = held(p.threshold, 0, 1);
  b.falloff = at_least(p.falloff, 0.25f);
  // The range is applied after the profile's factor, so the product is what is limited: a squeeze
  // of 2 with "anamorphic_blue" is 2 * 2.35 = 4.7, held to 4.
  b.squeeze = std::clamp(at_least(p.squeeze, 0.1f) * preset.squeeze, 0.5f, 4.0f);
  b.coating = std::clamp(held(p.coating, 0, 1) * preset.coating, 0.0f, 1.0f);
  b.dirt = std::clamp(held(p.dirt, 0, 1) * preset.dirt, 0.0f, 0.35f);
  b.ghost_falloff = std::clamp(held(p.ghostFalloff, 0, 1) * preset.ghost_falloff, 0.05f, 1.0f);
  b.veiling_glare = std::clamp(held(p.veilingGlare, 0, 1) * preset.veiling, 0.0f, 1.0f);
  b.starburst = std::min(at_least(p.starburst, 0) * preset.starburst, 3.0f);
  const float density = std::min(at_least(p.ghostDensity, 0) * preset.density, 3.0f);
  const float spacing = at_least(p.ghostSpacing, 0);
  // Ghost size is a percentage of the shorter side: 4 at 1920x1080 gives 43.2 pixels. The floor of
  // 1 keeps a zero size from collapsing the ghosts.
  const float base_radius = std::max(at_least(p.ghostSize, 0) * s / 100, 1.0f);
  const float glow = held(p.glow, 0, 1), halo = held(p.halo, 0, 1), streak = held(p.streak, 0, 1);
  b.halo = halo, b.streak = streak;
  b.starburst_rays = p.starburstRays;
  // Uses the starburst strength after its cap of 3, so the length stops growing with strength
  // there too.
  b.starburst_len = b.starburst * at_least(p.starburstLength, 0) * s / 100;

  const auto tint = optics::parse_hex_rgb_or_white(p.tint);
  // A stronger coating pulls the tint towards blue. With white tint and coating 1, red becomes 1 +
  // 0.45 * (0.48 - 1) = 0.766 while blue stays 1.
  const float k1 = 0.45f * b.coating;
  const std::array<float, 3> toward{0.48f, 0.72f, 1.0f}, streak_toward{0.45f, 0.7f, 1.0f};
  std::array<float, 3> tinted{}, core{}, streaked{};
  // The streak moves at least 55% of the way to its own blue even with no coating, and 90% at full
  // coating.
  const float k2 = 0.35f * b.coating + 0.55f;
  for (size_t c = 0; c < 3; ++c) {
    tinted[c] = tint[c] + k1 * (toward[c] - tint[c]);
    core[c] = 0.6f + 0.4f * tint[c];
    streaked[c] = tinted[c] + k2 * (streak_toward[c] - tinted[c]);
  }
  b.tint_r = tinted[0], b.tint_g = tinted[1], b.tint_b = tinted[2];
  b.core_r = core[0], b.core_g = core[1], b.core_b = core[2];
  b.streak_r = streaked[0], b.streak_g = streaked[1], b.streak_b = streaked[2];
  b.glow = std::clamp(glow * (0.75f * b.veiling_glare + 0.65f), 0.0f, 1.4f);
  b.dispersion = std::clamp(held(p.dispersion, 0, 1) * (0.35f * b.coating + 0.75f), 0.0f, 1.0f);

  b.core_sigma = std::max(0.012f * s, 1.5f);
  // Takes the plain 0..1 glow control, not b.glow, which already has the veiling glare folded in.
  b.glow_sigma = std::max(0.035f * s * (0.35f * b.veiling_glare + 0.75f * glow + 0.65f), 3.0f);
  b.streak_sx = std::max(0.45f * s * streak * (0.22f * b.squeeze + 0.85f), 1.0f);
  // Squeeze lengthens the streak and thins it. With a shorter side of 1000, going from squeeze 1
  // to 4 takes this from 4 to 2 pixels, while at full streak the length grows from 481.5 to 778.5.
  b.streak_sy = std::max(0.004f * s / std::sqrt(b.squeeze), 1.0f);
  b.halo_r = 0.09f * s * (0.65f * halo + 0.55f);
  b.halo_sigma = std::max(0.055f * s * (0.65f * halo + 0.7f + 0.25f * b.veiling_glare), 4.0f);

  LensFlareSettings out;
  // The count is scaled by density, rounded, then capped at 64: 8 ghosts at density 1.18 is 9.44,
  // so 9 are made.
  const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(std::round(float(p.ghostCount) * density)), 64);
  constexpr float two_pi = 2 * std::numbers::pi_v<float>;
  for (std::uint32_t i = 0; i < n; ++i) {
    // d starts at one spacing, so with a positive spacing no ghost sits on the source itself; t
    // runs from 0 to just under 1 for the fade and the hue.
    const float d = float(i + 1) * spacing, t = float(i) / float(std::max(n, 1u));
    gpu::GhostGpu g;
    if (p.anchorToCentre) {
      // The ghosts lie on the line from the source through the optical centre: d = 1 is the centre
      // and d = 2 the source's mirror point. With spacing 0.5 these are the second and fourth
      // ghosts.
      g.gx = b.ax + (b.ox - b.ax) * d, g.gy = b.ay + (b.oy - b.ay) * d;
    } else {
      // Without the centre, ghosts spiral out from the source, turning 1.32 radians at each step.
      g.gx = b.ax + std::cos(1.32f * float(i)) * 2 * base_radius * d;
      g.gy = b.ay + std::sin(1.32f * float(i)) * 2 * base_radius * d;
    }
    const float hue = p.anchorToCentre ? std::min(d, 1.5f) / 1.5f : t;
    const float c[3] = {0.5f + 0.5f * std::cos(two_pi * hue), 0.5f + 0.5f * std::cos(two_pi * (hue + 0.33f)),
                        0.5f + 0.5f * std::cos(two_pi * (hue + 0.67f))};
    // Dividing by the strongest channel brings it to 1, so the hue changes colour without dimming
    // the ghost; the small floor rules out a division by zero.
    const float peak = std::max({c[0], c[1], c[2], 0.0001f});
    g.radius = std::max(base_radius * (0.08f * b.squeeze + 0.9f) * (0.85f + 0.55f * (0.5f + 0.5f * std::sin(0.37f * float(i)))),
                        1.0f);
    g.rotation = b.flare_angle + 0.5f * float(i);
    // Fades from 0.62 towards 0.62 * ghost_falloff. With 4 ghosts and a falloff of 0.5, the last
    // has t = 0.75 and gets 0.3875.
    g.amp = std::max(0.62f * (1 - (1 - b.ghost_falloff) * t), 0.06f);
    g.color_r = tinted[0] + (c[0] / peak - tinted[0]) * b.dispersion;
    g.color_g = tinted[1] + (c[1] / peak - tinted[1]) * b.dispersion;
    g.color_b = tinted[2] + (c[2] / peak - tinted[2]) * b.dispersion;
    out.ghosts.push_back(g);
  }
  // Must equal the length of the ghost list, since the block and the list are passed to the kernel
  // separately.
  b.ghost_count = n;
  out.params = b;
  return out;
}

namespace {

std::optional<LensFlareSettings> lens_flare_effect_settings(const OpticsParameters& parameters, std::uint32_t width,
                                                            std::uint32_t height) {
  // NaN is tested first because std::clamp would pass it through; as 0 it resolves to no flare.
  const float intensity = std::isnan(parameters.intensity) ? 0.0f : std::clamp(parameters.intensity, 0.0f, 1.0f);
  return resolve_lens_flare(parameters, width, height, intensity);
}

}  // namespace

// The frame check comes before the early return, so its error is reported even when the intensity
// is zero.
Result<CpuEffectOutput> run_lens_flare_effect(const CpuEffectCall& call, const OpticsParameters& parameters) {
  if (auto s = optics::check_frame(call, "Lens flare"); !s.ok()) return Err{s.error()};
  const auto settings = lens_flare_effect_settings(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !settings) return CpuEffectOutput{call.pixels, call.width, call.height};
  const std::vector<std::uint32_t> in = optics::layer_words(call.pixels);
  std::vector<std::uint32_t> out(in.size());
  for_row_bands(call.height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::lens_flare_cpu_rows(settings->params, settings->ghosts, in.data(), out.data(), y0, y1);
  });
  return CpuEffectOutput{optics::layer_bytes(out), call.width, call.height};
}

// With nothing to draw, the input buffer itself is returned and no pass is recorded.
Result<gpu::GpuLayerBuffer> record_lens_flare_kernel(const OpticsParameters& parameters, const ResidentKernelCall& call) {
  const auto settings = lens_flare_effect_settings(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !settings) return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  auto out = gpu::record_lens_flare_pass(call.registry, call.ctx, call.encoder, settings->params, settings->ghosts,
                                         call.input);
  if (!out.ok()) return Err{out.error()};
  return gpu::GpuLayerBuffer{*out, call.width, call.height};
}

}  // namespace qv::effects
