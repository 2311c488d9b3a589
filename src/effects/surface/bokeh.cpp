/*
 * Reads the bokeh record and spreads a layer's highlights by depth on the CPU.
 * resolve_bokeh_params turns the record into the gather's block at a given frame size, forcing
 * values into range. run_bokeh_effect then sets the tap count from the plan's quality tier,
 * converts the depth field to floats and runs the gather over bands of rows. The tap count has to
 * be set before the gather runs, since the resolved block comes without it.
 */
#include "effects/surface/bokeh.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/effect_field.hpp"
#include "effects/length_units.hpp"
#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"
#include "logging/logging.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BokehParameters*) {
  using R = BokehParameters;
  static const json::RecordDesc d =
      json::record<R>("BokehParameters", {json::field<&R::radius>("radius").defaulted(),
                                          json::field<&R::radiusUnit>("radiusUnit").defaulted(),
                                          json::field<&R::apertureShape>("apertureShape").defaulted(),
                                          json::lenient<&R::apertureBlades>("apertureBlades").defaulted(),
                                          json::field<&R::highlightThreshold>("highlightThreshold").defaulted(),
                                          json::field<&R::highlightGain>("highlightGain").defaulted(),
                                          json::field<&R::highlightPower>("highlightPower").defaulted(),
                                          json::field<&R::apertureRotation>("apertureRotation").defaulted(),
                                          json::field<&R::rimStrength>("rimStrength").defaulted()});
  return d;
}

Result<BokehParameters, json::JsonError> bokeh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BokehParameters>(parameters);
}

namespace {

// Indexed by quality tier; tiers past the end use the last entry, so tier 7 takes 256 taps.
constexpr std::array<std::uint32_t, 5> kBokehTierTaps{16, 24, 48, 96, 256};

}  // namespace

std::optional<gpu::DepthBokehParams> resolve_bokeh_params(const BokehParameters& p, std::uint32_t width,
                                                          std::uint32_t height) {
  const float given = percent_length_to_pixels(p.radiusUnit, 0, width, height, p.radius);
  // NaN has to be caught before std::clamp, which would return it. An infinite length is held at
  // 64 px.
  const float radius = std::isnan(given) ? 0.0f : std::clamp(given, 0.0f, 64.0f);
  log::trace("skelvarin::bokeh", "resolved bokeh radius in px", {{"radius", double(radius)}});
  if (!(radius >= 1)) return std::nullopt;
  gpu::DepthBokehParams b{.width = width, .height = height};
  // An unmatched word leaves shape_id and sides at the block's own defaults.
  if (p.apertureShape == "hexagon") {
    b.shape_id = 1, b.sides = 6;
  } else if (p.apertureShape == "octagon") {
    b.shape_id = 2, b.sides = 8;
  } else if (p.apertureShape == "blades") {
    // Blade counts of 0 and 40 become 3 and 12.
    b.shape_id = 3, b.sides = std::clamp(p.apertureBlades, 3u, 12u);
  }
  b.max_radius = radius;
  // Degrees to radians, so 90 becomes about 1.571.
  b.rotation = p.apertureRotation * 0.017453292f;
  b.threshold = std::isnan(p.highlightThreshold) ? 0.0f : std::clamp(p.highlightThreshold, 0.0f, 1.0f);
  // NaN fails both comparisons here, so gain falls to 0 and power to 0.1. Neither has an upper
  // limit.
  b.gain = p.highlightGain > 0 ? p.highlightGain : 0.0f;
  b.power = p.highlightPower > 0.1f ? p.highlightPower : 0.1f;
  b.rim_strength = std::isnan(p.rimStrength) ? 0.0f : std::clamp(p.rimStrength, 0.0f, 2.0f);
  return b;
}

Result<CpuEffectOutput> run_bokeh_effect(const CpuEffectCall& call, const BokehParameters& parameters) {
  if (!call.plan) return Err{std::string("Bokeh execution plan missing")};
  if (auto s = optics::check_frame(call, "Bokeh"); !s.ok()) return Err{s.error()};
  auto block = resolve_bokeh_params(parameters, call.width, call.height);
  // Tested before the depth field is looked up, so a radius under 1 px succeeds even without one.
  if (call.width == 0 || call.height == 0 || !block) return CpuEffectOutput{call.pixels, call.width, call.height};
  const ResolvedEffectField* field = call.fields ? call.fields->find("depthField") : nullptr;
  if (!field) return Err{std::string("Bokeh is missing depthField")};
  block->tap_count = kBokehTierTaps[std::min<std::size_t>(call.plan->quality_tier, kBokehTierTaps.size() - 1)];
  std::vector<float> depth(field->mask.data.size());
  // Mask values 0 to 255 become 0 to 1; 51 gives 0.2.
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = float(field->mask.data[i]) / 255.0f;
  const std::vector<std::uint32_t> in = optics::layer_words(call.pixels);
  // The gather reads `in` around each pixel, so results go to a buffer of their own rather than
  // over pixels still to be read.
  std::vector<std::uint32_t> out(in.size());
  for_row_bands(call.height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::depth_bokeh_cpu_rows(*block, in.data(), depth.data(), out.data(), y0, y1);
  });
  return CpuEffectOutput{optics::layer_bytes(out), call.width, call.height};
}

}  // namespace qv::effects
