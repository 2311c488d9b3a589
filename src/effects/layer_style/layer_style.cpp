/*
 * Reads the layer style record, resolves it to whole-pixel sizes, and renders it on the CPU. The
 * run entry resolves the style first, then takes the layer's alpha as a byte mask, reshapes it
 * into a ring, glow or shadow, and composites one colour through the result. Failures at each step
 * return as errors before compositing. The resolving step is shared with the resident entry, so
 * both work from the same radii, offsets and colour.
 */
#include "effects/layer_style/layer_style.hpp"

#include <algorithm>
#include <cmath>

#include "effects/byte_mask.hpp"
#include "effects/effect_field.hpp"
#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LayerStyleParameters*) {
  using R = LayerStyleParameters;
  // Built on the first call and kept; the pointer parameter only selects the overload.
  static const json::RecordDesc d = json::record<R>(
      "LayerStyleParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::field<&R::color>("color").defaulted(),
       json::field<&R::opacity>("opacity").defaulted(), json::field<&R::offsetX>("offsetX").defaulted(),
       json::field<&R::offsetY>("offsetY").defaulted(), json::field<&R::spread>("spread").defaulted(),
       json::field<&R::spreadUnit>("spreadUnit").defaulted(), json::field<&R::blurRadius>("blurRadius").defaulted(),
       json::field<&R::blurRadiusUnit>("blurRadiusUnit").defaulted(),
       json::field<&R::strokeWidth>("strokeWidth").defaulted(),
       json::field<&R::strokeWidthUnit>("strokeWidthUnit").defaulted(),
       json::field<&R::strokePosition>("strokePosition").defaulted(),
       json::field<&R::glowSpread>("glowSpread").defaulted(),
       json::field<&R::glowSpreadUnit>("glowSpreadUnit").defaulted()});
  return d;
}

Result<LayerStyleParameters, json::JsonError> layer_style_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LayerStyleParameters>(parameters);
}

}  // namespace qv::effects

namespace qv::effects {

namespace {

// NaN becomes 0, and the clamp comes before the cast because converting an out-of-range double to
// an integer is undefined.
std::int32_t saturating_i32(double v) {
  if (!(v == v)) return 0;
  return std::int32_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// The negated test sends NaN to 0 along with zero and negative lengths. The limit is applied in
// double because float cannot hold 4294967295 exactly.
std::uint32_t whole_radius(float length) {
  if (!(length > 0)) return 0;
  return std::uint32_t(std::min(std::round(double(length)), 4294967295.0));
}

}  // namespace

std::uint32_t layer_style_radius(float value, const std::string& unit, std::uint32_t width, std::uint32_t height,
                                 float scale) {
  // At 1920x1080 a value of 0.8 gives 0.8 * 1080 / 100 = 8.64, so 9 pixels.
  if (is_percent_unit(unit)) return whole_radius(value * float(std::min(width, height)) / 100.0f);
  return whole_radius(value * (scale > 0 ? scale : 0.0f));
}

Result<LayerStyleSpec> resolve_layer_style(const LayerStyleParameters& p, std::uint32_t width, std::uint32_t height,
                                           float scale) {
  LayerStyleSpec s;
  if (p.effectType == "stroke") {
    s.kind = LayerStyleSpec::Kind::Stroke;
    s.ring = p.strokePosition == "inside"   ? LayerStyleSpec::Ring::Inside
             : p.strokePosition == "center" ? LayerStyleSpec::Ring::Center
                                            : LayerStyleSpec::Ring::Outside;
    s.radius = layer_style_radius(p.strokeWidth, p.strokeWidthUnit, width, height, scale);
    s.over = p.strokePosition != "outside";
  } else if (p.effectType == "outer_glow") {
    s.kind = LayerStyleSpec::Kind::OuterGlow;
    s.radius = layer_style_radius(p.glowSpread, p.glowSpreadUnit, width, height, scale);
  } else if (p.effectType == "drop_shadow") {
    s.radius = layer_style_radius(p.spread, p.spreadUnit, width, height, scale);
    const double side = std::min(width, height);
    // Offsets are fractions of the shorter side, not percentages: 0.01 at 1080 is 10.8, so 11
    // pixels. The kind is not set here because DropShadow is the spec's default.
    s.dx = saturating_i32(p.offsetX * side);
    s.dy = saturating_i32(p.offsetY * side);
  } else {
    return Err{"Unknown layer style sub-type: " + p.effectType};
  }
  // Strokes keep a blur of 0, so their edges stay as the mask operations leave them.
  if (s.kind != LayerStyleSpec::Kind::Stroke)
    s.blur = layer_style_radius(p.blurRadius, p.blurRadiusUnit, width, height, scale);
  s.color = parse_style_hex_color(p.color);
  s.opacity = clamp_unit(float(p.opacity));
  return s;
}

Result<CpuEffectOutput> run_layer_style_effect(const CpuEffectCall& call, const LayerStyleParameters& p) {
  const std::uint32_t w = call.width, h = call.height;
  auto spec = resolve_layer_style(p, w, h, call.render_scale);
  if (!spec.ok()) return Err{spec.error()};
  auto alpha = alpha_byte_mask(call.pixels, w, h);
  if (!alpha.ok()) return Err{alpha.error()};
  const ByteMask& a = *alpha;
  // Each call starts again from the untouched alpha, so the two halves of a centre ring do not
  // build on each other.
  auto ops = [&](std::initializer_list<MaskOp> list) { return apply_mask_ops_cpu(a, {list.begin(), list.size()}); };
  const MaskOp blur = MaskBlur{spec->blur, 2};
  // Starts as the plain alpha and is replaced by whichever case runs.
  Result<ByteMask> m = a;
  switch (spec->kind) {
    case LayerStyleSpec::Kind::Stroke:
      if (spec->ring == LayerStyleSpec::Ring::Inside) {
        // Alpha minus its eroded self leaves only the band just inside the edge.
        m = subtract_byte_masks(a, ops({MaskErode{spec->radius}}));
      } else if (spec->ring == LayerStyleSpec::Ring::Center) {
        // The ring is split across the edge: radius 5 gives 2 pixels each way, and the floor of 1
        // keeps a radius of 1 from halving to nothing.
        const std::uint32_t half = std::max(spec->radius / 2, 1u);
        m = subtract_byte_masks(ops({MaskDilate{half}}), ops({MaskErode{half}}));
      } else {
        m = subtract_byte_masks(ops({MaskDilate{spec->radius}}), a);
      }
      break;
    case LayerStyleSpec::Kind::OuterGlow:
      // The glow never covers the layer itself.
      m = subtract_byte_masks(ops({MaskDilate{spec->radius}, blur}), a);
      break;
    case LayerStyleSpec::Kind::DropShadow:
      // Not cut out: the layer covers its shadow by being composited over it.
      {
        // The caster is the shadow's field input when the call resolved one, else the alpha.
        const ResolvedEffectField* caster = call.fields ? call.fields->find("casterField") : nullptr;
        // The blur comes last so that it softens the edge of the already moved and widened shape.
        const MaskOp steps[] = {MaskOffset{spec->dx, spec->dy}, MaskDilate{spec->radius}, blur};
        m = apply_mask_ops_cpu(caster ? caster->mask : a, steps);
      }
      break;
  }
  if (!m.ok()) return Err{m.error()};
  return CpuEffectOutput{composite_solid_cpu(call.pixels, m->data, spec->color, spec->opacity, spec->over), w, h};
}

}  // namespace qv::effects
