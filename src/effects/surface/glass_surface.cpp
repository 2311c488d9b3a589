/*
 * Shades a layer as frosted glass, caustic glass, crystal facets or drops, treating a scalar field
 * as the height of the material. One resolver turns loose JSON keys into the uniform block that
 * both paths use: a standalone one that takes and returns bytes, and a resident one that records
 * into the caller's encoder. Each path skips the kernels when the block is neutral and requires
 * the height field to match the frame. The standalone path needs a device too, and uploads,
 * submits and reads back by itself. The key tables list the names the resolver looks up and must
 * be kept in step with it by hand.
 */
#include "effects/surface/glass_surface.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "effects/effect_field.hpp"
#include "effects/effect_registry.hpp"
#include "effects/resident_field.hpp"
#include "gpu/context.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/record.hpp"
#include "utils/saturating.hpp"

namespace qv::effects {
namespace {

// Past this a length is larger than any frame; held here, the kernels' offsets stay numbers.
constexpr float kLongestMaterialLength = 16777216.0f;
constexpr float kMaterialDegrees = 0.017453292f;
// At or below this a material strength counts as none.
constexpr float kNoMaterialStrength = 1.1920929e-7f;

// The keys of one parameters object, read as the material's set-up reads them.
class MaterialKeys {
 public:
  // Keeps a pointer to the caller's value, which must outlive this object. Anything but a JSON
  // object is held as null, and each lookup then gives its fallback.
  MaterialKeys(const json::Value& parameters, std::uint32_t width, std::uint32_t height)
      : object_(parameters.is_object() ? &parameters : nullptr), shorter_(float(std::min(width, height))) {}

  // A number counts only when a float holds it.
  std::optional<float> number(std::string_view key) const {
    const json::Value* v = object_ ? object_->find(key) : nullptr;
    const std::optional<double> d = v ? v->as_f64() : std::nullopt;
    if (!d) return std::nullopt;
    // A finite double such as 1e39 becomes infinite as a float and is treated like a missing key,
    // so no infinity gets into the block.
    const float f = float(*d);
    return std::isfinite(f) ? std::optional<float>(f) : std::nullopt;
  }
  float number(std::string_view key, float fallback) const { return number(key).value_or(fallback); }

  // Percent unless the key holds a text other than "percent" or "%".
  bool percent(std::string_view unit_key) const {
    const json::Value* v = object_ ? object_->find(unit_key) : nullptr;
    const std::string* text = v ? v->as_string() : nullptr;
    // A missing unit, or one that is not text, counts as percent. Any other text, such as "px",
    // means the number is already in pixels.
    return !text || *text == "percent" || *text == "%";
  }

  // A length in pixels, negative ones raised to 0.
  float length(std::string_view key, std::string_view unit_key, float fallback) const {
    // The fallback goes through the same unit as a given value. A fallback of 10 on a frame with a
    // shorter side of 1080 is 108 pixels in percent, but 10 pixels when the unit is "px".
    const float v = std::max(number(key, fallback), 0.0f);
    return std::min(percent(unit_key) ? v * shorter_ / 100.0f : v, kLongestMaterialLength);
  }

  float shorter() const { return shorter_; }

 private:
  const json::Value* object_;
  float shorter_;
};

// Stores the angle as a unit vector: 135 degrees gives about (-0.707, 0.707).
void set_material_light(gpu::HeightMaterialParams& b, float degrees) {
  b.light_x = std::cos(degrees * kMaterialDegrees);
  b.light_y = std::sin(degrees * kMaterialDegrees);
}

// Frosted glass's blur levels: the pyramid's coarsest level used, from its blur radius.
void set_blur_levels(gpu::HeightMaterialParams& b, float blur, std::uint32_t width, std::uint32_t height) {
  // At 4 pixels or less the block's blur fields keep their defaults. Just above 4 the logarithm
  // starts from 1, so the first level used is 1.
  if (!(blur > 4.0f)) return;
  const float lc = std::max(std::log2(blur * 0.5f), 1.0f);
  // The whole part picks the level and the fraction is left for blending. A blur of 24 gives
  // log2(12) = 3.585, hence level 3, a step of 8 and a fraction of 0.585.
  const std::uint32_t level = std::min(std::uint32_t(std::floor(lc)), 30u);
  const std::uint64_t step = std::uint64_t(1) << level;
  b.blur_scale = float(step);
  // Rounded up so that a partial block at the edge keeps its own texel: with a step of 8, 1920
  // gives 240 and 1921 gives 241. The 64-bit step keeps the sum from wrapping.
  b.blur_width = std::uint32_t((width + step - 1) / step);
  b.blur_height = std::uint32_t((height + step - 1) / step);
  b.blur_lod = lc - std::floor(lc);
}

}  // namespace

// Works in three stages whose order matters: defaults common to the four materials, the branch of
// the named material, then the general "material" keys, which take the branch's result as
// fallback. The final clamps hold for branch values and overrides alike. A new material needs a
// branch here, or it ends in the error.
Result<gpu::HeightMaterialParams> resolve_glass_surface_uniforms(std::string_view effect_type,
                                                                 const json::Value& parameters, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t sample_limit) {
  const MaterialKeys k(parameters, width, height);
  const float m = k.shorter(), lens = m * 0.45f;
  gpu::HeightMaterialParams b;
  b.width = width, b.height = height;
  // The upper bound is 2^32 because a float cannot hold 4294967295; the cast then brings it into
  // 32 bits. As seeds pass through floats, large neighbours can coincide: 16777217 is read as
  // 16777216.
  const float seed = std::clamp(std::round(k.number("seed", 0.0f)), 0.0f, 4294967296.0f);
  b.seed = float(saturating_cast<std::uint32_t>(seed));
  const float cx = k.number("centerX", 0.5f) * float(width), cy = k.number("centerY", 0.5f) * float(height);
  b.fresnel = 0.8f, b.rim = 0.18f, b.shadow = 0.08f, b.caustic_sharpness = 0.6f;
  b.absorption_r = 0.015f, b.absorption_g = 0.008f, b.absorption_b = 0.003f;
  // These are starting values that a branch may replace with something else entirely, since the
  // materials share one block.
  b.center_x = cx, b.center_y = cy, b.radius_px = lens;
  b.mix_amount = 1.0f, b.feather = 0.12f;
  float relief = 0, limit = 8;
  if (effect_type == "frosted_glass") {
    // In percent the relief grows with the frame so that slopes suit the larger grain. A shorter
    // side of 2160 gives f = 2, a default relief of 2 x 4 x 0.62 = 4.96 and a limit of 16; at 540
    // the relief halves to 1.24 but the limit stays at 8.
    const float f = k.percent("frostedGrainScaleUnit") ? m / 1080.0f : 1.0f;
    relief = f * 4.0f * k.number("frostedRoughness", 0.62f);
    limit = 8.0f * std::max(f, 1.0f);
    b.kind = 5;
    b.thickness_px = k.length("frostedRefraction", "frostedRefractionUnit", 10.0f) * 6.0f;
    const float blur = k.length("frostedBlur", "frostedBlurUnit", 2.2f);
    b.perturbation = k.number("frostedGrainStrength", 0.55f);
    b.feature_scale_px = std::max(k.length("frostedGrainScale", "frostedGrainScaleUnit", 2.0f), 1.5f);
    b.anisotropy = k.number("frostedAnisotropy", 0.2f);
    b.specular = k.number("frostedSpecular", 0.08f);
    b.ambient = k.number("frostedAmbient", 0.62f);
    const float haze = std::clamp(k.number("frostedHaze", 0.05f), 0.0f, 1.0f);
    set_material_light(b, k.number("frostedLightAngle", 135.0f));
    b.ior = 1.42f;
    // The blur drives the roughness, which is full from 24 pixels on, and also takes the place of
    // the lens radius in the block. The roughness found here later sets the number of taps.
    b.roughness = std::clamp(blur / 24.0f, 0.0f, 1.0f);
    b.radius_px = blur;
    // Replaces the common absorption, so with no haze there is none.
    b.absorption_r = haze * 0.34f, b.absorption_g = haze * 0.28f, b.absorption_b = haze * 0.2f;
    set_blur_levels(b, blur, width, height);
  } else if (effect_type == "caustic_glass") {
    const float f = k.percent("causticScaleUnit") ? m / 1080.0f : 1.0f;
    relief = f * 7.0f * k.number("causticRelief", 0.5f);
    limit = 8.0f * std::max(f, 1.0f);
    b.kind = 6;
    b.thickness_px = k.length("causticRefraction", "causticRefractionUnit", 20.0f) * 9.0f;
    b.feature_scale_px = std::max(k.length("causticScale", "causticScaleUnit", 12.0f), 2.0f);
    // fmod keeps the sign of its input, so negative values are shifted up by one turn: 2.25
    // becomes 0.25 and -0.25 becomes 0.75.
    float flow = std::fmod(k.number("causticFlow", 0.0f), 1.0f);
    b.flow = flow < 0.0f ? flow + 1.0f : flow;
    float turn = std::fmod(k.number("causticAngle", 0.0f), 360.0f);
    // For this material the field carries the angle in radians, not a position, and "centerX" is
    // without effect. An angle of -90 becomes 270 degrees, about 4.712.
    b.center_x = (turn < 0.0f ? turn + 360.0f : turn) * kMaterialDegrees;
    b.perturbation = k.number("causticFlowDepth", 0.65f);
    b.dispersion_px = 5.0f * k.number("causticDispersion", 0.18f);
    b.caustic = 1.8f * k.number("causticStrength", 0.72f);
    b.caustic_sharpness = k.number("causticSharpness", 0.62f);
    b.specular = 1.6f * k.number("causticSpecular", 0.62f);
    b.ambient = k.number("causticAmbient", 0.48f);
    // Darker ambient means deeper shadow: an ambient of 0.48 gives 0.52 x 0.65 = 0.338. Only the
    // copy used here is clamped; the ambient itself stays as read.
    b.shadow = (1.0f - std::clamp(b.ambient, 0.0f, 1.0f)) * 0.65f;
    set_material_light(b, k.number("causticLightAngle", 130.0f));
    b.ior = 1.42f;
  } else if (effect_type == "crystal_facets") {
    // The relief does not follow the frame size here, and the limit stays at 8.
    relief = 4.5f * k.number("facetRelief", 0.42f);
    b.kind = 8;
    b.thickness_px = k.length("facetRefraction", "facetRefractionUnit", 0.9f) * 6.0f;
    b.feature_scale_px = std::max(k.length("facetSize", "facetSizeUnit", 6.0f), 2.0f);
    // The two centre fields are reused: the first holds the bevel width in pixels and the second
    // the jitter in 0..1.
    b.center_x = k.length("facetBevel", "facetBevelUnit", 0.45f);
    b.center_y = std::clamp(k.number("facetJitter", 0.85f), 0.0f, 1.0f);
    // Dividing by 6 gets back the refraction length from the thickness, which must therefore be
    // set first. A length of 9.72 pixels with 0.24 gives 9.72 x 0.24 x 0.85, about 1.98.
    b.dispersion_px = b.thickness_px / 6.0f * k.number("dispersion", 0.24f) * 0.85f;
    b.specular = k.number("facetSpecular", 0.45f);
    b.ambient = k.number("facetAmbient", 0.48f);
    b.rim = k.number("edgeIntensity", 0.32f);
    b.perturbation = 1.0f;
    set_material_light(b, k.number("facetLightAngle", 135.0f));
    b.ior = 1.56f;
  } else if (effect_type == "drops") {
    // "strength" is read twice: here as a bare number for the relief, below as a length with its
    // unit for the thickness. The default of 5 gives a relief of 2.1, and in percent a thickness
    // of 54 pixels at a shorter side of 1080.
    const float drop = std::max(k.number("strength", 5.0f), 0.0f);
    relief = drop / 10.0f + 1.6f;
    b.kind = 9;
    b.thickness_px = std::max(k.length("strength", "strengthUnit", 5.0f), 0.5f);
    // A plain number of pixels without a unit key. The floor is applied last, so a frame smaller
    // than 4 pixels still gets a scale of 4.
    b.feature_scale_px = std::max(std::min(k.number("procScale", 120.0f), m), 4.0f);
    b.perturbation = k.number("dropDensity", 0.55f);
    // Specular and fresnel have floors, so drops keep some shine even when the keys ask for none.
    // "materialSpecular" can still go below, as it is read later.
    b.specular = std::max(k.number("glassSpecular", 0.55f), 0.35f);
    b.fresnel = std::max(k.number("glassFresnel", 0.75f), 0.35f);
    b.roughness = k.number("glassRoughness", 0.08f);
    b.dispersion_px = 3.0f * k.number("glassDispersion", 0.16f);
    b.light_x = -0.707f, b.light_y = -0.707f;
    b.ambient = 0.72f;
    b.ior = 1.33f;
  } else {
    return Err{"Unsupported height material `" + std::string(effect_type) + "`"};
  }
  // An override replaces the branch value and is not multiplied with it. An index of 1 or lower
  // ends at 1, which the neutral test takes as no effect.
  b.ior = std::clamp(k.number("materialIor", b.ior), 1.0f, 3.0f);
  b.strength = std::clamp(k.number("materialStrength", 1.0f), 0.0f, 1.0f);
  b.roughness = std::clamp(k.number("materialRoughness", b.roughness), 0.0f, 1.0f);
  b.specular = std::clamp(k.number("materialSpecular", b.specular), 0.0f, 2.0f);
  b.perturbation = std::clamp(k.number("materialPerturbation", b.perturbation), 0.0f, 2.0f);
  // Needs the clamped roughness: 0..1 gives 4 to 12 taps, so the conversion to unsigned never sees
  // a negative number. The drops' 0.08 gives 4.64, rounded to 5. A sample limit of 0 still leaves
  // one tap.
  const float taps = std::round(b.roughness * 8.0f + 4.0f);
  b.sample_taps = std::max(std::min(std::uint32_t(taps), sample_limit), 1u);
  // A negative relief is kept and inverts the slopes; only its size is limited.
  b.normal_strength = std::clamp(relief, -limit, limit);
  return b;
}

namespace {

// A table of key names alone: it names what the set-up reads and is never read with.
json::RecordDesc material_key_table(std::string name, std::initializer_list<std::string_view> own) {
  std::vector<json::FieldDesc> fields;
  const auto add = [&](std::string_view key) {
    json::FieldDesc f;
    f.key = key;
    fields.push_back(std::move(f));
  };
  for (std::string_view key : {"seed", "centerX", "centerY", "materialIor", "materialStrength", "materialRoughness",
                               "materialSpecular", "materialPerturbation"})
    add(key);
  for (std::string_view key : own) add(key);
  return json::make_record(name, "struct " + name, std::move(fields), {});
}

}  // namespace

const json::RecordDesc& frosted_glass_keys() {
  static const json::RecordDesc d = material_key_table(
      "FrostedGlassKeys", {"frostedGrainScaleUnit", "frostedRoughness", "frostedRefraction", "frostedRefractionUnit",
                           "frostedBlur", "frostedBlurUnit", "frostedGrainStrength", "frostedGrainScale",
                           "frostedAnisotropy", "frostedSpecular", "frostedAmbient", "frostedHaze",
                           "frostedLightAngle"});
  return d;
}

const json::RecordDesc& caustic_glass_keys() {
  static const json::RecordDesc d = material_key_table(
      "CausticGlassKeys", {"causticScaleUnit", "causticRelief", "causticRefraction", "causticRefractionUnit",
                           "causticScale", "causticFlow", "causticAngle", "causticFlowDepth", "causticDispersion",
                           "causticStrength", "causticSharpness", "causticSpecular", "causticAmbient",
                           "causticLightAngle"});
  return d;
}

const json::RecordDesc& crystal_facets_keys() {
  static const json::RecordDesc d = material_key_table(
      "CrystalFacetsKeys", {"facetRelief", "facetRefraction", "facetRefractionUnit", "facetSize", "facetSizeUnit",
                            "facetBevel", "facetBevelUnit", "facetJitter", "dispersion", "facetSpecular",
                            "facetAmbient", "edgeIntensity", "facetLightAngle"});
  return d;
}

// Expects a resolved block, where the index has already been held to 1..3. The small margin above
// 1 absorbs rounding.
bool glass_surface_is_neutral(const gpu::HeightMaterialParams& params) {
  return params.strength <= kNoMaterialStrength || params.ior <= 1.0001f;
}

namespace {

std::string field_size_error(std::string_view type, std::uint32_t fw, std::uint32_t fh, std::uint32_t w, std::uint32_t h) {
  return std::string(type) + " height field dimensions " + std::to_string(fw) + "x" + std::to_string(fh) +
         " do not match " + std::to_string(w) + "x" + std::to_string(h);
}

// The kernels in an encoder of their own, read back; a failed read-back is an error.
Result<Bytes> shade_on_device(const gpu::HeightMaterialParams& params, const Bytes& pixels,
                              const std::vector<float>& field) {
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const gpu::GpuContext& ctx = **device;
  const std::uint64_t bytes = pixels.size();
  // The normals take four floats a pixel, four times the RGBA bytes: a 1920 x 1080 frame has
  // 8294400 bytes of pixels and needs 33177600 for them. Checked before the uploads so that a
  // frame too large costs none.
  if (auto s = gpu::check_binding_size(ctx, bytes * 4, "quorvane.gpu.enhanced_height_material.normals"); !s.ok())
    return Err{s.error()};
  auto input = gpu::upload_layer_buffer(ctx, pixels);
  if (!input.ok()) return Err{input.error()};
  auto heights = gpu::upload_layer_buffer(
      ctx, {reinterpret_cast<const std::uint8_t*>(field.data()), field.size() * sizeof(float)});
  if (!heights.ok()) return Err{heights.error()};
  auto enc = gpu::CommandEncoder::create(ctx, "quorvane.gpu.enhanced_height_material.encoder");
  if (!enc.ok()) return Err{enc.error()};
  auto out = gpu::record_height_material(**registry, ctx, *enc, params, *input, *heights);
  if (!out.ok()) return Err{out.error()};
  // The encoder is given up here and cannot be recorded into again. The read-back has to follow,
  // because until then the passes are only recorded.
  if (auto s = gpu::submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return gpu::download_layer_pixels(ctx, out->buffer, out->buffer->size(), params.width, params.height);
}

}  // namespace

// The order of the tests decides which answer wins: a missing plan, a wrong buffer size and a
// missing height field are errors even for settings that would change nothing, while an empty
// frame returns before the field is looked for.
Result<CpuEffectOutput> run_glass_surface_effect(const EffectEntry&, const CpuEffectCall& call) {
  const EffectExecutionPlan* plan = call.plan;
  if (!plan) return Err{std::string(effective_effect_type(call.effect_type, call.parameters)) + " execution plan missing"};
  const std::string& type = plan->effect_type;
  const std::uint64_t expected = std::uint64_t(call.width) * call.height * 4;
  if (call.pixels.size() != expected)
    return Err{type + ": image size mismatch (" + std::to_string(call.pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  const CpuEffectOutput unchanged{call.pixels, call.width, call.height};
  if (call.width == 0 || call.height == 0) return unchanged;
  const ResolvedEffectField* field = call.fields ? call.fields->find("heightField") : nullptr;
  if (!field) return Err{type + " is missing required field `heightField`"};
  const auto& mask = field->mask.data;
  // A height of zero everywhere returns the layer before parameters and field size are examined,
  // so neither can cause an error then. A mask without any data passes this test too.
  if (std::all_of(mask.begin(), mask.end(), [](std::uint8_t v) { return v == 0; })) return unchanged;
  auto params = resolve_glass_surface_uniforms(type, call.parameters, call.width, call.height,
                                               plan->tier_values.sample_limit);
  if (!params.ok()) return Err{params.error()};
  if (glass_surface_is_neutral(*params)) return unchanged;
  // Compared only once the material is known to have an effect; a neutral one accepts a field of
  // any size.
  if (field->mask.width != params->width || field->mask.height != params->height)
    return Err{field_size_error(type, field->mask.width, field->mask.height, params->width, params->height)};
  std::vector<float> heights(mask.size());
  // Bytes become heights in 0..1, so 128 gives about 0.502.
  std::transform(mask.begin(), mask.end(), heights.begin(), [](std::uint8_t v) { return float(v) / 255.0f; });
  auto shaded = shade_on_device(*params, call.pixels, heights);
  if (!shaded.ok()) return Err{std::move(shaded).error()};
  return CpuEffectOutput{std::move(*shaded), call.width, call.height};
}

// Records into the caller's encoder and submits nothing itself. Unlike the standalone path it does
// not require a height field, and an empty output declines the call.
Result<ResidentKernelOutput> record_glass_surface_kernel(const EffectEntry&, const json::Value& parameters,
                                                         const ResidentKernelCall& call) {
  if (!call.plan) return ResidentKernelOutput{};  // the CPU dispatcher answers the missing plan
  const std::string& type = call.plan->effect_type;
  auto params = resolve_glass_surface_uniforms(type, parameters, call.width, call.height,
                                               call.plan->tier_values.sample_limit);
  if (!params.ok()) return Err{params.error()};
  // Hands the input buffer itself on as the output, before any mask is derived for it.
  if (glass_surface_is_neutral(*params)) return ResidentKernelOutput{gpu::GpuLayerBuffer{call.input, call.width, call.height}};
  const ResidentScalarMask* given = call.fields ? call.fields->find("heightField") : nullptr;
  // Declared outside the branch because the pointer may refer to it until the recording below is
  // done.
  ResidentScalarMask derived;
  if (!given) {
    // Without a given field the layer's own alpha serves as the height, and the mask pass goes
    // into the same encoder ahead of the material's passes that read it.
    auto alpha = record_derived_mask(call.registry, call.ctx, call.encoder, gpu::MaskSource::Alpha, call.input,
                                     call.width, call.height);
    if (!alpha.ok()) return Err{alpha.error()};
    derived = std::move(*alpha);
    given = &derived;
  }
  if (given->width != call.width || given->height != call.height)
    return Err{field_size_error(type, given->width, given->height, call.width, call.height)};
  // The normal field is four floats a pixel: a frame the device cannot bind takes the CPU path.
  if (!gpu::check_binding_size(call.ctx, std::uint64_t(call.width) * call.height * 16,
                               "quorvane.gpu.enhanced_height_material.normals")
           .ok())
    return ResidentKernelOutput{};
  auto out = gpu::record_height_material(call.registry, call.ctx, call.encoder, *params, call.input, given->buffer);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput{std::move(*out)};
}

}  // namespace qv::effects
