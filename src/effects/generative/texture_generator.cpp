/*
 * Turns a texture record into the parameter block of one of seven pattern kernels and records that
 * kernel on the GPU. Both entry points work on a copy of the record: pixel lengths are scaled
 * first, then resolve_texture_parameters picks the block and fills in defaults and ranges, then
 * record_pattern encodes the pass. The order matters because resolving holds kernel sizes to at
 * least one pixel, which has to happen at the final scale. run_texture_generator_effect owns its
 * encoder, submits it and reads the pixels back, while record_texture_generator_kernel only adds
 * to the caller's encoder.
 */
#include "effects/generative/texture_generator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/named_palettes.hpp"
#include "gpu/context.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::effects {

namespace {

// A length in pixels at the render size.
float pixels_of(std::optional<float> value, float fallback, const std::string& unit, std::uint32_t w, std::uint32_t h) {
  // The fallback is read in the record's unit as well, so an absent length with a percent unit
  // takes the fallback as a percentage.
  const float v = value.value_or(fallback);
  // A percentage is of the shorter side, so 10 at 640 x 360 gives 36 pixels. Any other unit is
  // taken as pixels.
  return is_percent_unit(unit) ? v * float(std::min(w, h)) / 100 : v;
}

// A kernel size: at least one pixel, and no number counts as one.
float kernel_size(float pixels) { return pixels >= 1 ? pixels : 1.0f; }

// Keeps the fractional turn, moved up into the positive range: 2.25 gives 0.25 and -0.25 gives
// 0.75. Infinity and NaN give 0, since their fraction would be NaN and would reach the kernel.
float wrapped_phase(std::optional<float> phase) {
  const float p = phase.value_or(0);
  if (!std::isfinite(p)) return 0;
  const float f = p - std::trunc(p);
  return f < 0 ? f + 1 : f;
}

// Held to 1..8, so a record asking for 0 octaves still gets one.
std::uint32_t octaves_of(std::optional<std::uint32_t> octaves, std::uint32_t fallback) {
  return std::clamp<std::uint32_t>(octaves.value_or(fallback), 1, 8);
}

float clamped(std::optional<float> v, float fallback, float lo, float hi) {
  return std::clamp(v.value_or(fallback), lo, hi);
}

gpu::Vec4 opaque(std::array<float, 3> c) { return {c[0], c[1], c[2], 1}; }

// The table is indexed by the variant's active alternative, so its order must match TexParams; a
// new alternative needs its name at the same position. The name is both the registry key and part
// of the GPU labels.
const char* kernel_name(const TexParams& params) {
  static constexpr const char* kNames[] = {"perlin_texture",  "plasma_texture",  "worley_texture",
                                           "voronoi_texture", "checker_texture", "white_noise_texture",
                                           "gradient_texture"};
  return kNames[params.index()];
}

gpu::PerlinTexParams perlin(const TextureParameters& p, std::uint32_t w, std::uint32_t h) {
  gpu::PerlinTexParams k;
  k.feature_size = kernel_size(pixels_of(p.featureSize, 6.4f, p.featureSizeUnit, w, h));
  k.octaves = octaves_of(p.octaves, 4);
  k.lacunarity = clamped(p.lacunarity, 2, 1.1f, 4);
  k.persistence = clamped(p.persistence, 0.5f, 0.05f, 0.95f);
  k.seed = p.seed.value_or(0);
  // The loop: a circle in feature space, so flow 0 and flow 1 meet.
  const double depth = double(pixels_of(p.flowDepth, 0, p.flowDepthUnit, w, h)) / k.feature_size;
  if (p.flow && std::abs(depth) > 0.000001) {
    // Whole turns are dropped before the angle is formed, so flow 1.25 and 0.25 land on the same
    // point of the circle.
    double f = double(*p.flow) - std::trunc(double(*p.flow));
    if (f < 0) f += 1;
    const double angle = 2 * std::numbers::pi * f;
    k.flow_off_x = float(depth * std::cos(angle));
    k.flow_off_y = float(depth * std::sin(angle));
  }
  return k;
}

gpu::PlasmaTexParams plasma(const TextureParameters& p, std::uint32_t w, std::uint32_t h) {
  gpu::PlasmaTexParams k;
  k.feature_size = kernel_size(pixels_of(p.featureSize, 12, p.featureSizeUnit, w, h));
  k.octaves = octaves_of(p.octaves, 3);
  k.lacunarity = clamped(p.lacunarity, 2, 1.1f, 4);
  k.persistence = clamped(p.persistence, 0.5f, 0.05f, 0.95f);
  k.seed = p.seed.value_or(0);
  // Phase and spread go to the kernel as given, while saturation and lightness below are held to
  // 0..1.
  k.color_phase = p.colorPhase.value_or(200);
  k.color_spread = p.colorSpread.value_or(180);
  k.saturation = clamped(p.saturation, 0.85f, 0, 1);
  k.lightness = clamped(p.lightness, 0.55f, 0, 1);
  return k;
}

gpu::WorleyTexParams worley(const TextureParameters& p, std::uint32_t w, std::uint32_t h) {
  gpu::WorleyTexParams k;
  k.cell_size = kernel_size(pixels_of(p.cellSize, 6, p.cellSizeUnit, w, h));
  k.jitter = clamped(p.jitter, 1, 0, 1);
  k.seed = p.seed.value_or(0);
  const std::string mode = p.worleyMode.value_or("");
  // An absent or unknown mode falls through to 0.
  k.mode = mode == "f2MinusF1" ? 1 : mode == "f2" ? 2 : 0;
  return k;
}

gpu::VoronoiTexParams voronoi(const TextureParameters& p, std::uint32_t w, std::uint32_t h) {
  gpu::VoronoiTexParams k;
  k.cell_size = kernel_size(pixels_of(p.cellSize, 8, p.cellSizeUnit, w, h));
  k.jitter = clamped(p.jitter, 1, 0, 1);
  k.saturation = clamped(p.saturation, 1, 0, 1);
  k.lightness_floor = clamped(p.lightnessFloor, 0.15f, 0, 0.95f);
  k.seed = p.seed.value_or(0);
  k.palette_mode = p.paletteMode == "grayscale" ? 1 : 0;
  return k;
}

gpu::CheckerTexParams checker(const TextureParameters& p, std::uint32_t w, std::uint32_t h) {
  gpu::CheckerTexParams k;
  k.mode = p.patternMode == "stripes" ? 1 : 0;
  k.tile_size = kernel_size(pixels_of(p.tileSize, 3.2f, p.tileSizeUnit, w, h));
  // Converts degrees to radians: 90 becomes about 1.5708.
  k.angle_rad = p.angle.value_or(0) * 0.017453292f;
  k.color_a = opaque(parse_hex_color_or(p.colorA, {0, 0, 0}));
  k.color_b = opaque(parse_hex_color_or(p.colorB, {1, 1, 1}));
  return k;
}

gpu::WhiteNoiseTexParams white_noise(const TextureParameters& p) {
  gpu::WhiteNoiseTexParams k;
  k.color_mode = p.colorMode == "rgb" ? 1 : 0;
  // Each bound is clamped on its own and the pair is then put in order, so a minimum of 0.8 with a
  // maximum of 0.2 gives the range 0.2..0.8 instead of an inverted one.
  const float lo = clamped(p.brightnessMin, 0, 0, 1), hi = clamped(p.brightnessMax, 1, 0, 1);
  k.brightness_min = std::min(lo, hi);
  k.brightness_max = std::max(lo, hi);
  k.seed = p.seed.value_or(0);
  return k;
}

// Shared by both entry points. It only encodes: the returned buffer holds the pattern once the
// caller has submitted the encoder.
Result<gpu::GpuLayerBuffer> record_pattern(const gpu::GpuContext& ctx, const gpu::GpuPipelineRegistry& registry,
                                           gpu::CommandEncoder& encoder, const TextureKernelSetup& setup,
                                           std::uint32_t width, std::uint32_t height) {
  const std::string kernel = kernel_name(setup.params);
  const gpu::KernelPipelines* pipelines = registry.find(kernel);
  if (!pipelines) return Err{"the pipeline registry has no " + kernel + " kernel"};
  const std::string prefix = "quorvane.gpu." + kernel;
  // The first slot is passed as null for every pattern; the gradient's table, when there is one,
  // follows it.
  std::vector<gpu::BufferHandle> bindings{nullptr};
  if (std::holds_alternative<gpu::GradientTexParams>(setup.params)) {
    auto lut = gpu::create_buffer_init(ctx, {reinterpret_cast<const std::uint8_t*>(setup.lut.data()), sizeof setup.lut},
                                       gpu::STORAGE | gpu::COPY_DST, prefix + ".lut");
    if (!lut.ok()) return Err{lut.error()};
    bindings.push_back(*lut);
  }
  // The byte size is computed in 64 bits: at 32768 x 32768 the product with 4 is 2^32, which would
  // wrap to 0 in 32 bits.
  const gpu::KernelPass pass{*pipelines, "main", gpu::pass_labels(prefix), std::uint64_t(width) * height * 4,
                             width,      height};
  // The visit hands params_bytes the concrete block type, so the bytes are those of the active
  // pattern and not of the whole variant.
  auto out = std::visit(
      [&](const auto& block) {
        return gpu::record_kernel_pass(ctx, encoder, pass, gpu::params_bytes(block), bindings);
      },
      setup.params);
  if (!out.ok()) return Err{out.error()};
  return gpu::GpuLayerBuffer{*out, width, height};
}

}  // namespace

Result<TextureParameters, json::JsonError> generative_texture_parameters_from_value(const json::Value& parameters) {
  const json::Value* pattern = parameters.is_object() ? parameters.find("patternType") : nullptr;
  if (!pattern || !pattern->is_string()) return texture_parameters_from_value(parameters);
  // The caller's value is left alone. In the copy, patternType replaces an effectType that is
  // already there.
  json::Value copy = parameters;
  copy.as_object()->insert_or_assign("effectType", *pattern);
  return texture_parameters_from_value(copy);
}

// Scales in place, so a second call would scale again; both entry points call it once on a fresh
// copy. At a scale of 0.5, 20 px becomes 10. Percentages need no scaling, because pixels_of
// measures them against the render size.
void scale_texture_parameter_lengths(TextureParameters& p, float render_scale) {
  auto scale = [&](std::optional<float>& length, const std::string& unit) {
    if (length && unit == "px") *length *= render_scale;
  };
  scale(p.featureSize, p.featureSizeUnit);
  scale(p.flowDepth, p.flowDepthUnit);
  scale(p.cellSize, p.cellSizeUnit);
  scale(p.tileSize, p.tileSizeUnit);
}

ResolvedTextureGradient resolve_texture_gradient(const TextureParameters& p) {
  ResolvedTextureGradient g;
  const std::string mode = p.gradientMode.value_or("");
  g.shape = mode == "radial" ? 1 : mode == "conic" ? 2 : mode == "reflected" ? 3 : mode == "diamond" ? 4 : 0;
  // Radial, conic and diamond run from a centre to an edge point; linear and reflected run from a
  // start to an end point. The record keeps separate fields for the two, so the unused pair has no
  // effect.
  const bool centred = g.shape == 1 || g.shape == 2 || g.shape == 4;
  if (centred) {
    g.start_x = p.centerX.value_or(0.5f), g.start_y = p.centerY.value_or(0.5f);
    g.end_x = p.edgeX.value_or(1.0f), g.end_y = p.edgeY.value_or(0.5f);
  } else {
    g.start_x = p.startX.value_or(0.2f), g.start_y = p.startY.value_or(0.5f);
    g.end_x = p.endX.value_or(0.8f), g.end_y = p.endY.value_or(0.5f);
  }
  // A named gradient preset, else a named palette's bands; "custom" and unknown names take the
  // record's own stops, or the colorA-to-colorB pair without any.
  const std::string name = p.palette.value_or("custom");
  std::optional<std::vector<GradientStop>> named;
  if (name != "custom") named = gradient_preset_stops(name);
  if (name != "custom" && !named) named = named_palette_stops(name);
  std::vector<GradientStop> stops;
  // A name that was found wins even when the record also carries its own stops.
  if (named) {
    stops = std::move(*named);
  } else if (!p.stops.empty()) {
    stops = normalize_color_stops(p.stops);
  } else {
    const auto a = parse_hex_color_or(p.colorA, {0, 0, 0}), b = parse_hex_color_or(p.colorB, {1, 1, 1});
    stops = {GradientStop{0, a[0], a[1], a[2], 1}, GradientStop{1, b[0], b[1], b[2], 1}};
  }
  g.lut = cached_gradient_lut(stops, GradientLutOptions{});
  return g;
}

Result<TextureKernelSetup> resolve_texture_parameters(const TextureParameters& p, std::uint32_t w, std::uint32_t h) {
  const std::string& kind = p.effectType;
  // The variant has to hold something from the start; the Perlin block is a placeholder that each
  // known kind overwrites.
  TextureKernelSetup setup{gpu::PerlinTexParams{}};
  if (kind == "perlin") {
    setup.params = perlin(p, w, h);
  } else if (kind == "plasma") {
    setup.params = plasma(p, w, h);
  } else if (kind == "worley") {
    setup.params = worley(p, w, h);
  } else if (kind == "voronoi") {
    setup.params = voronoi(p, w, h);
  } else if (kind == "checker") {
    setup.params = checker(p, w, h);
  } else if (kind == "whiteNoise") {
    setup.params = white_noise(p);
  } else if (kind == "gradient") {
    const ResolvedTextureGradient g = resolve_texture_gradient(p);
    gpu::GradientTexParams k;
    k.mode = std::min<std::uint32_t>(g.shape, 4);
    // The resolver leaves positions unclamped, so they are held to the image here: a centerX of
    // 1.3 becomes 1.
    k.start_x = std::clamp(g.start_x, 0.0f, 1.0f), k.start_y = std::clamp(g.start_y, 0.0f, 1.0f);
    k.end_x = std::clamp(g.end_x, 0.0f, 1.0f), k.end_y = std::clamp(g.end_y, 0.0f, 1.0f);
    setup.params = k;
    setup.lut = g.lut;
  } else {
    return Err{"Unknown texture sub-type: " + kind};
  }
  const float phase = wrapped_phase(p.phase);
  // Size and phase are set in one place for all patterns, so every alternative of TexParams must
  // have width, height and phase fields or this does not compile.
  std::visit(
      [&](auto& k) {
        k.width = w, k.height = h;
        k.phase = phase;
      },
      setup.params);
  return setup;
}

Result<CpuEffectOutput> run_texture_generator_effect(const CpuEffectCall& call, const TextureParameters& parameters) {
  TextureParameters scaled = parameters;
  scale_texture_parameter_lengths(scaled, call.render_scale);
  auto setup = resolve_texture_parameters(scaled, call.width, call.height);
  if (!setup.ok()) return Err{setup.error()};
  // Checked after resolving, so an unknown sub-type is an error even for an empty image, and
  // before the device is requested, so an empty image needs no GPU.
  if (call.width == 0 || call.height == 0) return CpuEffectOutput{Bytes{}, call.width, call.height};
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const gpu::GpuContext& ctx = **device;
  auto encoder = gpu::CommandEncoder::create(ctx, "quorvane.gpu.texture_generator.enc");
  if (!encoder.ok()) return Err{encoder.error()};
  auto out = record_pattern(ctx, **registry, *encoder, *setup, call.width, call.height);
  if (!out.ok()) return Err{out.error()};
  // The submit has to come before the download, since until then the pattern is only recorded.
  if (auto s = gpu::submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  auto pixels = gpu::download_layer_pixels(ctx, out->buffer, out->buffer->size(), call.width, call.height);
  if (!pixels.ok()) return Err{pixels.error()};
  return CpuEffectOutput{std::move(*pixels), call.width, call.height};
}

Result<gpu::GpuLayerBuffer> record_texture_generator_kernel(const TextureParameters& parameters,
                                                            const ResidentKernelCall& call) {
  TextureParameters scaled = parameters;
  scale_texture_parameter_lengths(scaled, call.render_scale);
  auto setup = resolve_texture_parameters(scaled, call.width, call.height);
  if (!setup.ok()) return Err{setup.error()};
  return record_pattern(call.ctx, call.registry, call.encoder, *setup, call.width, call.height);
}

}  // namespace qv::effects
