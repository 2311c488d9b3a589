// The layer style effect: a drop shadow, outer glow or stroke around the visible part of the
// layer, drawn in one colour through a coverage mask built from the layer's alpha.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. Opacity and offsets are double precision, the lengths single; the offsets have no
// unit of their own.
struct LayerStyleParameters {
  std::string effectType = "drop_shadow";
  std::string color = "#000000";
  double opacity = 1.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
  float spread = 0;
  std::string spreadUnit = "%";
  float blurRadius = 0.8f;
  std::string blurRadiusUnit = "%";
  float strokeWidth = 0.2f;
  std::string strokeWidthUnit = "%";
  std::string strokePosition = "outside";
  float glowSpread = 0.4f;
  std::string glowSpreadUnit = "%";
};
const json::RecordDesc& record_desc(const LayerStyleParameters*);

Result<LayerStyleParameters, json::JsonError> layer_style_parameters_from_value(const json::Value& parameters);

// A length of the style in whole pixels: "%" or "percent" of the shorter side, any other unit
// pixels at the render scale (no number counts as 0), rounded half away from zero, 0 below 0.
std::uint32_t layer_style_radius(float value, const std::string& unit, std::uint32_t width, std::uint32_t height,
                                 float scale);

// What the style's parameters resolve to at a render size: the mask's steps and the composite.
struct LayerStyleSpec {
  enum class Kind { Stroke, OuterGlow, DropShadow } kind = Kind::DropShadow;
  enum class Ring { Inside, Center, Outside } ring = Ring::Outside;  // stroke
  std::uint32_t radius = 0;                                          // stroke width or glow/shadow spread
  std::uint32_t blur = 0;                                            // glow and shadow
  std::int32_t dx = 0, dy = 0;                                       // shadow offset in pixels
  std::array<std::uint8_t, 3> color{};
  float opacity = 1;
  bool over = false;  // over the layer (inside and centre strokes), else behind it
};
// "Unknown layer style sub-type: <effectType>" for any other type than the three (exactly).
Result<LayerStyleSpec> resolve_layer_style(const LayerStyleParameters& p, std::uint32_t width, std::uint32_t height,
                                           float scale);

// The CPU dispatcher's entry: the style mask built with the CPU mask operations (its blur the
// bounded box blur, twice), the colour composited through it over or behind the layer.
Result<CpuEffectOutput> run_layer_style_effect(const CpuEffectCall& call, const LayerStyleParameters& p);

// The resident entry: the same masks from the mask pipeline's passes in the frame's encoder
// (the shadow cast by the call's resident "casterField"), the colour composited by its
// composite pass. Declines a blur beyond the blur kernel's cap.
Result<ResidentKernelOutput> record_layer_style_kernel(const LayerStyleParameters& p, const ResidentKernelCall& call);

}  // namespace qv::effects
