/*
 * Turns the particle record into the numeric parameters the GPU code takes. Texts go through small
 * lookup tables with a fallback number, amounts are bounded, and lengths and centres become
 * pixels. The particle grid is worked out last, because its cell size depends on the mode,
 * quality, density and particle size already stored. The pyro parameters are a selection from that
 * same result, so both share one set of rules. The gradient table is built separately, and only
 * for the gradient colour mode.
 */
#include "effects/particle/particle_raster_params.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "effects/gradient_lut.hpp"
#include "effects/length_units.hpp"
#include "effects/named_palettes.hpp"
#include "effects/per_pixel_effect.hpp"

namespace qv::effects {
namespace {

using Names = std::initializer_list<std::pair<std::string_view, std::uint32_t>>;

// The number of `text` in the table, else `other`.
std::uint32_t lookup(std::string_view text, Names names, std::uint32_t other) {
  // A linear search is enough for these short tables. The match is exact and case-sensitive.
  for (const auto& [name, id] : names)
    if (text == name) return id;
  return other;
}

bool is_trail_pattern(std::string_view p) {
  return p == "comet" || p == "neon_ribbons" || p == "spark_streaks" || p == "orbit_trails";
}

// "emitters" and "field" are umbrella names that a second text resolves: an emitter with pattern
// "comet" is mode 9, with "snow" mode 7. Texts outside the last table, the default "scatter" among
// them, give mode 1.
std::uint32_t mode_of(const ParticleParameters& p) {
  const std::string& m = p.effectType;
  if (m == "emitters") return is_trail_pattern(p.emitterPattern) ? 9 : 7;
  if (m == "field")
    return lookup(
        p.fieldPreset,
        {{"flow", 3}, {"dust", 5}, {"embers", 4}, {"quantum", 2}, {"magnetic_filings", 10}, {"faraday_liquid", 11}}, 1);
  return lookup(m,
                {{"sand", 1},
                 {"quantum", 2},
                 {"flow", 3},
                 {"embers", 4},
                 {"dust", 5},
                 {"cymatic_sand", 6},
                 {"weather", 7},
                 {"pyro", 8},
                 {"trails", 9},
                 {"magnetic_filings", 10},
                 {"faraday_liquid", 11},
                 {"stipple_fields", 12}},
                1);
}

std::uint32_t shape_of(const ParticleParameters& p) {
  const std::uint32_t named = lookup(
      p.particleShape, {{"grain", 1}, {"soft_disc", 2}, {"orb", 3}, {"spark", 4}, {"mote", 5}, {"streak", 6}}, 0);
  // No named shape has number 0, so 0 can stand for "auto" or an unknown text, and the shape is
  // then derived from the mode.
  if (named) return named;
  if (p.effectType == "faraday_liquid") return 2;
  if (p.effectType == "magnetic_filings") return 6;
  const std::string& m = p.effectType;
  // These modes share their names with field presets and choose the shape by their own name. Any
  // other mode falls back on fieldPreset even if it is not "field": "weather" with preset "embers"
  // gives shape 4.
  const bool own = m == "sand" || m == "flow" || m == "dust" || m == "embers" || m == "quantum";
  return lookup(
      own ? m : p.fieldPreset,
      {{"flow", 6}, {"dust", 5}, {"embers", 4}, {"quantum", 3}, {"magnetic_filings", 6}, {"faraday_liquid", 2}}, 1);
}

// Wraps the phase into 0 up to but not including 1: 2.5 gives 0.5 and -0.25 gives 0.75. Values
// within a millionth of either end become 0, so a full turn meets its start despite rounding.
float unit_phase(float phase) {
  if (!std::isfinite(phase)) return 0.0f;
  float f = phase - std::floor(phase);
  if (f < 0.000001f || f > 1.0f - 0.000001f) f = 0.0f;
  return f;
}

float lerp(float a, float b, float t) { return a + t * (b - a); }

}  // namespace

// Gives 0 for "source" and for unknown texts. The value 5 is also tested by
// build_scatter_gradient_lut, so the two must change together.
std::uint32_t parse_pixel_scatter_color_mode(std::string_view text) {
  return lookup(text, {{"warm", 1}, {"cool", 2}, {"mono", 3}, {"spectrum", 4}, {"gradient", 5}, {"white", 6}}, 0);
}

gpu::ParticleParams scatter_simulation_gpu_params(const ParticleParameters& p, std::uint32_t width,
                                                  std::uint32_t height) {
  gpu::ParticleParams g;
  g.width = width;
  g.height = height;
  g.mode = mode_of(p);
  g.color_mode = parse_pixel_scatter_color_mode(p.colorMode);
  g.seed = p.seed;
  g.quality = lookup(p.quality, {{"low", 0}, {"high", 2}, {"ultra", 3}}, 1);
  g.blend_style = lookup(p.blendStyle, {{"add", 1}, {"screen", 2}}, 0);
  g.gradient_source = lookup(p.gradientSource, {{"particle_id", 1}, {"field", 2}, {"node", 3}, {"velocity", 4}}, 0);
  g.cymatic_pattern = lookup(p.cymaticPattern,
                             {{"bass_rings", 1},
                              {"modal_rosette", 2},
                              {"diagonal_lattice", 3},
                              {"subwoofer_buzz", 4},
                              {"square_superlattice", 5},
                              {"bessel_plate", 6},
                              {"rectangular_modes", 7},
                              {"interference_moire", 8}},
                             0);
  const bool emitters = p.effectType == "emitters", trail_emitter = emitters && is_trail_pattern(p.emitterPattern);
  // The array behind a braced list lives as long as the named list it initialises, so these two
  // remain valid for the lookups below.
  const Names weather = {{"snow", 1}, {"ash", 2}, {"pollen", 3}, {"confetti", 4}, {"bubbles", 5}};
  const Names trails = {{"neon_ribbons", 1}, {"spark_streaks", 2}, {"orbit_trails", 3}};
  // An emitter's own pattern replaces the weather or the trail pattern, whichever its mode uses;
  // the other keeps its regular setting. "rain" and "comet" are absent from the tables because the
  // fallback 0 stands for them.
  g.weather_pattern = lookup(emitters && !trail_emitter ? p.emitterPattern : p.weatherPattern, weather, 0);
  g.trail_pattern = lookup(trail_emitter ? p.emitterPattern : p.trailPattern, trails, 0);
  g.pyro_pattern = lookup(p.pyroPattern, {{"flame", 1}, {"spark_shower", 2}, {"fireworks", 3}, {"dust_blast", 4}}, 0);
  g.particle_shape = shape_of(p);
  g.stipple_pattern = lookup(p.stipplePattern,
                             {{"topographic_noise", 1},
                              {"radial_interference", 2},
                              {"vertical_strata", 3},
                              {"branching_filaments", 4},
                              {"cellular_drift", 5}},
                             0);
  g.field_source = lookup(p.fieldSource, {{"source_luma", 1}, {"hybrid", 2}}, 0);

  const float min_side = float(std::min(width, height));
  // A percentage is taken of the shorter side: 0.6 % on a 1000 by 1000 image is 6 pixels.
  const float size = is_percent_unit(p.particleSizeUnit) ? p.particleSize * min_side / 100.0f : p.particleSize;
  g.particle_size = size >= 0.5f ? std::min(size, 1.0e6f) : 0.5f;  // NaN too
  g.phase = unit_phase(p.phase);
  g.density = clamp_unit(p.density);
  g.opacity = clamp_unit(p.opacity);
  g.source_influence = clamp_unit(p.sourceInfluence);
  g.center_x = clamp_unit(p.centerX) * float(width);
  g.center_y = clamp_unit(p.centerY) * float(height);
  g.angle = std::isfinite(p.angle) ? p.angle : 0.0f;
  // The two arrays are paired by position, so a control must be added at the same place in both,
  // or every later value lands in the wrong field.
  float* controls[] = {&g.gravity,      &g.turbulence,    &g.coherence,    &g.glow,           &g.speed,    &g.spread,
                       &g.depth,        &g.reassembly,    &g.wave_mix,     &g.node_sharpness, &g.settling, &g.drive,
                       &g.loose_grains, &g.velocity_size, &g.trail_length, &g.emission,       &g.life};
  const float values[] = {p.gravity,     p.turbulence,   p.coherence,   p.glow,          p.speed,    p.spread,
                          p.depth,       p.reassembly,   p.waveMix,     p.nodeSharpness, p.settling, p.drive,
                          p.looseGrains, p.velocitySize, p.trailLength, p.emission,      p.life};
  for (std::size_t i = 0; i < std::size(values); ++i) *controls[i] = clamp_unit(values[i]);
  // Kept out of the loop above because its range is 0.25 to 24. A NaN fails the comparison and
  // becomes 0.25.
  g.frequency = p.frequency > 0.25f ? std::min(p.frequency, 24.0f) : 0.25f;

  // One particle a grid cell; the specialist fields pad the grid with cells outside the image.
  if (g.mode == 11) {
    // Mode 11 uses a single cell and leaves before any cell size is computed.
    g.raster_grid_width = g.raster_grid_height = 1;
    g.raster_grid_padding = 0;
    return g;
  }
  const float s = g.particle_size, d = g.density;
  // Keeps the index inside the four-element quality arrays below. Their factors fall from low to
  // ultra, so better quality means smaller cells and more particles.
  const std::size_t q = std::min<std::uint32_t>(g.quality, 3);
  // The side of a cell in pixels. Each branch scales it with the particle size, shrinks it as
  // density grows and sets a lower limit, which keeps the divisions below away from zero.
  float cell;
  if (g.mode == 10) {
    // With size 6, density 0.55 and medium quality this is 6 * 3.3575, about 20.1 pixels.
    cell = std::max(s * lerp(5.2f, 1.85f, d) * std::array{1.18f, 1.0f, 0.86f, 0.72f}[q], 1.8f);
  } else if (g.mode == 12) {
    cell = std::max(s * lerp(6.4f, 2.45f, d) * std::array{1.2f, 1.0f, 0.9f, 0.82f}[q], 2.0f);
  } else if (g.mode == 6) {
    cell = std::max(s * lerp(5.7f, 2.35f, d) * std::array{1.38f, 1.15f, 0.95f, 0.82f}[q], 2.0f);
  } else if (g.mode == 7 || g.mode == 9) {
    const float w = std::array{1.22f, 1.0f, 0.88f, 0.74f}[q];
    cell = std::max(w * s * (g.mode == 7 ? 6.6f - 4.75f * d : 8.4f - 5.85f * d), 2.0f);
  } else {
    // With the same inputs this is 6 * 5.25 = 31.5 pixels, so a 1000-pixel side takes 32 cells.
    cell = std::max(std::array{1.22f, 1.0f, 0.84f, 0.68f}[q] * s * (8.0f - 5.0f * d), 1.5f);
  }
  double border = 0;
  // Padding is counted in cells on each side. The mode 10 example gives ceil(6.55) + 10 = 17, so
  // its 1000-pixel side takes 50 + 34 = 84 cells.
  if (g.mode == 6 || g.mode == 10) border = std::ceil(22.0 * s / cell) + 10;
  // This padding follows the image's shorter side, not the particle size.
  if (g.mode == 12) border = std::ceil(0.3 * min_side / cell) + 4;
  const auto cells = [&](std::uint32_t side) {
    // A side has at least one cell before padding. The cap has to precede the cast, since
    // converting a double beyond the 32-bit range is undefined.
    return std::min(std::max(std::ceil(double(side) / cell), 1.0) + 2 * border, 4294967295.0);
  };
  g.raster_grid_width = std::uint32_t(cells(width));
  g.raster_grid_height = std::uint32_t(cells(height));
  g.raster_grid_padding = std::uint32_t(border);
  return g;
}

// The mode and the grid are computed too but not passed on, so the result does not depend on
// effectType being "pyro". Designated initialisers must keep the order in which the struct
// declares its members.
gpu::PyroParams pyro_gpu_params(const ParticleParameters& parameters, std::uint32_t width, std::uint32_t height) {
  const gpu::ParticleParams g = scatter_simulation_gpu_params(parameters, width, height);
  return {.width = width,
          .height = height,
          .pattern = g.pyro_pattern,
          .color_mode = g.color_mode,
          .seed = g.seed,
          .quality = g.quality,
          .blend_style = g.blend_style,
          .gradient_source = g.gradient_source,
          .phase = g.phase,
          .density = g.density,
          .particle_size = g.particle_size,
          .opacity = g.opacity,
          .source_influence = g.source_influence,
          .center_x = g.center_x,
          .center_y = g.center_y,
          .angle = g.angle,
          .gravity = g.gravity,
          .turbulence = g.turbulence,
          .coherence = g.coherence,
          .glow = g.glow,
          .speed = g.speed,
          .spread = g.spread,
          .trail_length = g.trail_length,
          .emission = g.emission,
          .life = g.life};
}

std::array<std::uint8_t, 1024> pixel_scatter_gradient_options(const ParticleParameters& p) {
  const auto stops = resolve_named_gradient(p.palette, p.stops);
  GradientLutOptions options;
  options.smoothing = 1.0f;
  // Fewer than one cycle is raised to 1, while fractions above it stay: 0.3 becomes 1 and 1.5
  // remains 1.5.
  options.cycles = p.gradientCycles >= 1.0f ? p.gradientCycles : 1.0f;  // NaN counts as 1
  options.offset = p.gradientOffset;
  options.color_space = p.colorSpace == "oklab" ? GradientColorSpace::Oklab
                        : p.colorSpace == "hsl" ? GradientColorSpace::Hsl
                                                : GradientColorSpace::Rgb;
  // "none" and unknown texts clamp, just as unknown colour spaces fall back to Rgb.
  options.loop_mode = p.gradientLoopMode == "repeat"   ? GradientLoopMode::Repeat
                      : p.gradientLoopMode == "mirror" ? GradientLoopMode::Mirror
                                                       : GradientLoopMode::Clamp;
  const GradientLut lut = cached_gradient_lut(stops, options);
  std::array<std::uint8_t, 1024> bytes;
  // Copies exactly the array's 1024 bytes, so the table must hold at least that many. The caller
  // gets its own copy.
  std::memcpy(bytes.data(), lut.data(), bytes.size());
  return bytes;
}

std::array<std::uint8_t, 1024> build_scatter_gradient_lut(const ParticleParameters& p) {
  if (parse_pixel_scatter_color_mode(p.colorMode) == 5) return pixel_scatter_gradient_options(p);
  // Other colour modes get an all-zero table without the cost of building a gradient.
  return {};
}

}  // namespace qv::effects
