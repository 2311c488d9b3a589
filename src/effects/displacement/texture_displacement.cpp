/*
 * Displaces an image by a map that is either generated from settings or taken from a stored asset.
 * The words of the record are first turned into numeric codes, and those codes then decide how the
 * other settings are packed into one parameter block. run_texture_displacement_effect loads the
 * asset and passes it to texture_displacement_pixels, which tries the GPU and otherwise computes
 * rows on the CPU. texture_displacement_per_pixel_params builds the same block for a shared
 * per-pixel pass, but declines asset maps.
 */
#include "effects/displacement/texture_displacement.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/shared_context.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "state/asset_store.hpp"

namespace qv::effects {

// Built on the first call and then shared; the pointer argument is only a type tag.
const json::RecordDesc& record_desc(const TextureDisplacementParameters*) {
  using R = TextureDisplacementParameters;
  static const json::RecordDesc d = json::record<R>(
      "TextureDisplacementParameters", {json::field<&R::mapSource>("mapSource").defaulted(),
                                        json::field<&R::assetId>("assetId").defaulted(),
                                        json::field<&R::displaceMode>("displaceMode").defaulted(),
                                        json::field<&R::strength>("strength").defaulted(),
                                        json::field<&R::strengthUnit>("strengthUnit").defaulted(),
                                        json::field<&R::angle>("angle").defaulted(),
                                        json::field<&R::procScale>("procScale").defaulted(),
                                        json::lenient<&R::procSeed>("procSeed").defaulted(),
                                        json::field<&R::formType>("formType").defaulted(),
                                        json::field<&R::formRotation>("formRotation").defaulted(),
                                        json::field<&R::formShift>("formShift").defaulted(),
                                        json::field<&R::liquidity>("liquidity").defaulted(),
                                        json::field<&R::flow>("flow").defaulted(),
                                        json::field<&R::flowDepth>("flowDepth").defaulted(),
                                        json::field<&R::smoothing>("smoothing").defaulted(),
                                        json::field<&R::smoothingUnit>("smoothingUnit").defaulted(),
                                        json::field<&R::boundary>("boundary").defaulted(),
                                        json::field<&R::channel>("channel").defaulted(),
                                        json::field<&R::glassRoughness>("glassRoughness").defaulted(),
                                        json::field<&R::glassDispersion>("glassDispersion").defaulted(),
                                        json::field<&R::glassSpecular>("glassSpecular").defaulted(),
                                        json::field<&R::glassFresnel>("glassFresnel").defaulted(),
                                        json::field<&R::glassAmbient>("glassAmbient").defaulted(),
                                        json::field<&R::glassLightAngle>("glassLightAngle").defaulted(),
                                        json::field<&R::dropDensity>("dropDensity").defaulted(),
                                        json::field<&R::fractureCrackWidth>("fractureCrackWidth").defaulted(),
                                        json::field<&R::fractureSpread>("fractureSpread").defaulted()});
  return d;
}

Result<TextureDisplacementParameters, json::JsonError> texture_displacement_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TextureDisplacementParameters>(parameters);
}

namespace {

// Returns the position of the word in its list, so "form" among the map sources gives 2. The match
// is exact, including case, and an unknown word becomes an error that quotes it.
template <std::size_t N>
Result<std::uint32_t> option_code(const std::array<std::string_view, N>& accepted, const std::string& text,
                                  const char* what) {
  for (std::size_t i = 0; i < N; ++i)
    if (accepted[i] == text) return std::uint32_t(i);
  return Err{std::string("Unknown texture displacement ") + what + ": " + text};
}

// The order is part of the contract: positions become the codes stored in the parameter block, and
// resolve_texture_displacement_params tests 4 for "fracture" and 5 for "drops". Inserting a word
// in the middle would shift those codes.
constexpr std::array<std::string_view, 6> kMapSources{"self", "procedural", "form", "asset", "fracture", "drops"};
constexpr std::array<std::string_view, 3> kModes{"scalar", "gradient", "curl"};
constexpr std::array<std::string_view, 3> kBoundaries{"clamp", "wrap", "transparent"};
constexpr std::array<std::string_view, 5> kChannels{"luminance", "red", "green", "blue", "alpha"};
constexpr std::array<std::string_view, 5> kFormTypes{"fbm", "curl", "contours", "ribbons", "soap"};

constexpr float kDegrees = 0.017453292f;

// fmax and fmin let no number through as the bound, so a radius or step count stays bounded.
float held(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

// A missing or empty asset id counts as having no asset map and is not an error. The run function
// relies on this test before it dereferences the id.
bool uses_asset_map(const TextureDisplacementParameters& p) {
  return p.mapSource == "asset" && p.assetId && !p.assetId->empty();
}

// Bands of rows, not single rows: a generated map's band works out its field with a row of margin
// on each side, which a band of one row would pay three times over.
constexpr std::uint32_t kCpuBandRows = 32;

// Needs width x height x 4 bytes in `pixels`, which the caller has already checked. A null `map`
// selects the general per-pixel pass; otherwise the asset map's row routine runs.
Bytes cpu_rows(const Bytes& pixels, const gpu::PerPixelParams& params, const gpu::DisplacementMap* map) {
  const std::size_t words = std::size_t(params.width) * params.height;
  // The row routines work on 32-bit words; copying the bytes avoids alignment and aliasing
  // trouble.
  std::vector<std::uint32_t> in(words), out(words);
  std::memcpy(in.data(), pixels.data(), words * 4);
  // Built once before the loop and shared by the bands, and only when no map is given.
  std::optional<gpu::PerPixelCpuPass> pass;
  if (!map) pass.emplace(params);
  // The grain is a splitting limit, not a fixed band height: 32 rows stay whole, while 33 may
  // split into 16 and 17.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, params.height, kCpuBandRows),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      if (map)
                        gpu::texture_displacement_map_rows(params, in.data(), *map, out.data(), r.begin(), r.end());
                      else
                        pass->rows(in.data(), out.data(), r.begin(), r.end());
                    });
  Bytes result(words * 4);
  std::memcpy(result.data(), out.data(), words * 4);
  return result;
}

}  // namespace

// Each word is checked even when the chosen source does not use it, so a bad FORM type fails with
// the source "self" too. With several bad words, the first in this order is the one reported.
Result<TextureDisplacementOptions> resolve_texture_displacement_options(const TextureDisplacementParameters& p) {
  TextureDisplacementOptions o;
  auto source = option_code(kMapSources, p.mapSource, "map source");
  if (!source.ok()) return Err{std::move(source).error()};
  auto mode = option_code(kModes, p.displaceMode, "mode");
  if (!mode.ok()) return Err{std::move(mode).error()};
  auto boundary = option_code(kBoundaries, p.boundary, "boundary");
  if (!boundary.ok()) return Err{std::move(boundary).error()};
  auto channel = option_code(kChannels, p.channel, "channel");
  if (!channel.ok()) return Err{std::move(channel).error()};
  auto form = option_code(kFormTypes, p.formType, "FORM type");
  if (!form.ok()) return Err{std::move(form).error()};
  o.map_source = *source, o.mode = *mode, o.boundary = *boundary, o.channel = *channel, o.form_type = *form;
  return o;
}

gpu::TextureDisplacementParams resolve_texture_displacement_params(const TextureDisplacementParameters& p,
                                                                   const TextureDisplacementOptions& o,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   std::uint32_t map_width, std::uint32_t map_height) {
  gpu::TextureDisplacementParams b;
  b.strength = percent_length_to_pixels(p.strengthUnit, 0, width, height, p.strength);
  b.angle = p.angle * kDegrees;
  b.source = float(o.map_source);
  b.mode = float(o.mode);
  b.boundary = float(o.boundary);
  b.channel = float(o.channel);
  // fmax returns the other operand for NaN, so the scale is at least 1 in that case as well.
  b.scale = std::fmax(p.procScale, 1.0f);
  b.seed = p.procSeed;
  const float smoothing = percent_length_to_pixels(p.smoothingUnit, 0, width, height, std::fmax(p.smoothing, 0.0f));
  // Whole pixels from 0 to 8: 2.6 becomes 3 and 40 becomes 8.
  b.smoothing = held(std::round(smoothing), 0.0f, 8.0f);
  const float liquidity = held(p.liquidity, 0.0f, 12.0f);
  // Two slots of the block change meaning with the source. Fracture stores crack width and spread,
  // drops store the FORM type and density, and the other sources store the FORM type and
  // liquidity. A reader of the block must look at the source code first.
  if (o.map_source == 4) {
    b.form_or_crack = held(p.fractureCrackWidth, 0.01f, 0.45f);
    b.liquidity_or_share = held(p.fractureSpread, 0.0f, 1.0f);
  } else if (o.map_source == 5) {
    b.form_or_crack = float(o.form_type);
    b.liquidity_or_share = held(p.dropDensity, 0.0f, 1.0f);
  } else {
    b.form_or_crack = float(o.form_type);
    b.liquidity_or_share = liquidity;
  }
  // fmod keeps the sign, so negative turns are lifted by one: 2.25 gives 0.25 and -0.25 gives
  // 0.75.
  float phase = std::fmod(p.flow, 1.0f);
  if (phase < 0.0f) phase += 1.0f;
  if (!(phase < 1.0f)) phase = 0.0f;  // -1e-9 + 1 rounds to 1; no number gives 0
  b.phase = phase;
  const float depth = std::fmax(p.flowDepth, 0.0f);
  // The phase walks a circle of radius `depth`, so the offsets near phase 1 meet those at 0 and
  // the loop has no jump. Depth 2 at phase 0.25 gives about (0, 2).
  b.flow_x = depth * std::cos(6.28318530718f * phase);
  b.flow_y = depth * std::sin(6.28318530718f * phase);
  b.rotation = p.formRotation * kDegrees;
  b.shift = p.formShift;
  b.dispersion = held(p.glassDispersion, 0.0f, 1.0f);
  b.roughness = held(p.glassRoughness, 0.0f, 1.0f);
  b.specular = held(p.glassSpecular, 0.0f, 1.0f);
  b.fresnel = held(p.glassFresnel, 0.0f, 1.0f);
  b.ambient = held(p.glassAmbient, 0.0f, 1.0f);
  b.light_x = std::cos(p.glassLightAngle * kDegrees);
  b.light_y = std::sin(p.glassLightAngle * kDegrees);
  // One glass amount above zero is enough to set the flag; the light angle alone does not.
  b.glass = b.dispersion > 0 || b.roughness > 0 || b.specular > 0 || b.fresnel > 0 || b.ambient > 0 ? 1.0f : 0.0f;
  b.map_width = float(map_width);
  b.map_height = float(map_height);
  return b;
}

Result<PerPixelSetup> texture_displacement_per_pixel_params(const TextureDisplacementParameters& p, std::uint32_t width,
                                                            std::uint32_t height, float) {
  // The words are checked before the other cases, so a bad one is an error even for an asset map
  // or an empty frame.
  auto options = resolve_texture_displacement_options(p);
  if (!options.ok()) return Err{std::move(options).error()};
  // The set-up returned here carries only parameters and has no place for the asset's pixels.
  if (uses_asset_map(p)) return PerPixelSetup{PerPixelSetup::Kind::Unsupported, {}};
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{
      PerPixelSetup::Kind::Run,
      gpu::per_pixel_params(resolve_texture_displacement_params(p, *options, width, height), width, height)};
}

// Asks only whether the record parses and its words are known, so a record that names an asset map
// passes too.
bool texture_displacement_resident(const json::Value& parameters) {
  auto record = texture_displacement_parameters_from_value(parameters);
  return record.ok() && resolve_texture_displacement_options(*record).ok();
}

Result<Bytes> texture_displacement_pixels(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const TextureDisplacementParameters& p,
                                          const std::optional<DisplacementSource>& map) {
  // Widened to 64 bits before multiplying: 40000 x 40000 x 4 is 6.4 billion, more than 32 bits can
  // hold.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"TextureDisplacement: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  auto options = resolve_texture_displacement_options(p);
  if (!options.ok()) return Err{std::move(options).error()};
  // Comes after the size and word checks, so an empty frame with an unknown word still fails.
  if (width == 0 || height == 0) return pixels;
  // While the set-up step builds the pipelines the CPU rows answer at once: the GPU pass would wait
  // for its pipeline's compile, and then share the CPU with the rest of the build.
  const bool try_gpu = !gpu::shared_pipelines_building();

  // An asset source without a loaded image also takes this branch and is not an error.
  if (options->map_source != kDisplacementMapAsset || !map) {
    const auto params =
        gpu::per_pixel_params(resolve_texture_displacement_params(p, *options, width, height), width, height);
    // Both lanes get the same parameter block, so a failed GPU pass needs no new set-up.
    if (try_gpu)
      if (auto gpu_bytes = gpu::run_per_pixel_kernel(params, pixels); gpu_bytes.ok()) return std::move(*gpu_bytes);
    return cpu_rows(pixels, params, nullptr);
  }
  // A map of the wrong length reads as the flat map on the CPU.
  const bool usable = map->pixels && map->width > 0 && map->height > 0 &&
                      map->pixels->size() == std::uint64_t(map->width) * map->height * 4;
  // `m` points into `words`, so the vector is declared outside the branch and lives until the rows
  // are done.
  std::vector<std::uint32_t> words;
  gpu::DisplacementMap m;
  if (usable) {
    words.resize(map->pixels->size() / 4);
    std::memcpy(words.data(), map->pixels->data(), map->pixels->size());
    m = {words.data(), map->width, map->height};
  }
  // Built after `m` is filled in, because the block carries the map's size.
  const auto params = gpu::per_pixel_params(
      resolve_texture_displacement_params(p, *options, width, height, m.width, m.height), width, height);
  // The GPU's failures, a missing device among them, leave the work to the CPU rows unlogged.
  if (usable && try_gpu)
    if (auto gpu_bytes = gpu::run_texture_displacement_asset(params, pixels, *map->pixels); gpu_bytes.ok())
      return std::move(*gpu_bytes);
  // A map is passed even when it was unusable, so the map row routine runs instead of the general
  // pass.
  return cpu_rows(pixels, params, &m);
}

Result<CpuEffectOutput> run_texture_displacement_effect(const CpuEffectCall& call,
                                                        const TextureDisplacementParameters& p) {
  // `map` only points at the pixels held by `image`, so `image` must stay alive until the
  // displacement has returned.
  std::optional<DisplacementSource> map;
  SharedAssetImage image;
  // With no asset store, or when no image comes back, `map` stays empty and the effect carries on
  // without it.
  if (uses_asset_map(p) && call.assets) image = load_decoded_asset_image(*call.assets, *p.assetId);
  if (image) map = DisplacementSource{&image->pixels, image->width, image->height};
  auto pixels = texture_displacement_pixels(call.pixels, call.width, call.height, p, map);
  if (!pixels.ok()) return Err{std::move(pixels).error()};
  return CpuEffectOutput{std::move(*pixels), call.width, call.height};
}

}  // namespace qv::effects
