#include "effects/execution_plan.hpp"

#include <array>
#include <algorithm>
#include <cmath>

#include "effects/effect_registry.hpp"
#include "gpu/scratch_plan.hpp"

namespace qv::effects {

namespace {

enum class TierSet { A, B, C };

constexpr std::array<TierValues, 5> kTierSetA{{{4, 1, 0.25f, 1, 2},
                                               {6, 2, 0.35f, 1, 3},
                                               {10, 3, 0.5f, 2, 4},
                                               {16, 4, 0.75f, 2, 5},
                                               {24, 5, 1.0f, 4, 6}}};
constexpr std::array<TierValues, 5> kTierSetB{{{4, 1, 0.25f, 1, 2},
                                               {6, 2, 0.35f, 1, 3},
                                               {12, 3, 0.5f, 2, 4},
                                               {20, 4, 0.75f, 2, 5},
                                               {32, 5, 1.0f, 4, 6}}};
constexpr std::array<TierValues, 5> kTierSetC{{{4, 1, 0.5f, 1, 1},
                                               {6, 1, 0.5f, 1, 1},
                                               {12, 1, 0.75f, 2, 1},
                                               {20, 1, 1.0f, 2, 1},
                                               {32, 1, 1.0f, 4, 1}}};

// The source pass derives the field every later pass reads; the passes after it are at full
// size unless they say otherwise.
ExecutionPass source(std::string name, std::uint32_t divisor, std::uint8_t kind) {
  return {std::move(name), {}, divisor, kind};
}
ExecutionPass intermediate(std::string name, std::vector<std::string> inputs) {
  return {std::move(name), std::move(inputs), 1, 2};
}
ExecutionPass output(std::string name, std::vector<std::string> inputs) {
  return {std::move(name), std::move(inputs), 1, std::nullopt};
}
ExecutionPass external(std::string name) { return {std::move(name), {}, 0, std::nullopt}; }

const PlanFieldBinding kRegion{"regionField", FieldKind::Coverage, true};

struct PlanRow {
  std::vector<std::string_view> types;
  std::vector<ExecutionPass> passes;
  std::vector<PlanFieldBinding> bindings;
  TierSet tiers;
};

const std::vector<PlanRow>& plan_table() {
  static const std::vector<PlanRow> rows{
      {{"wax"},
       {source("luminance-matte", 1, 1), intermediate("softened-glaze", {"luminance-matte"}),
        intermediate("edge-specular", {"luminance-matte"}), output("composite", {"softened-glaze", "edge-specular"})},
       {kRegion},
       TierSet::A},
      {{"glow", "bloom", "motion_trails", "diffusion_glow"},
       {source("highlight-excess", 1, 2), intermediate("core", {"highlight-excess"}),
        intermediate("tail", {"highlight-excess"}), output("composite", {"core", "tail"})},
       {},
       TierSet::B},
      {{"wave", "ripple", "bulge", "swirl", "pinch", "twirl", "fisheye", "heat_mirage", "pixel_stretch"},
       {source("transform", 1, 0), output("region-composite", {"transform"})},
       {kRegion},
       TierSet::B},
      {{"toon", "halftone", "risograph", "watercolor"},
       {source("source-field", 1, 1), intermediate("media", {"source-field"}), output("composite", {"media"})},
       {kRegion},
       TierSet::B},
      {{"bokeh"},
       {source("depth-field", 2, 1), intermediate("aperture-gather", {"depth-field"}),
        output("composite", {"aperture-gather"})},
       {{"depthField", FieldKind::Depth, false}},
       TierSet::B},
      {{"long_shadow", "drop_shadow"},
       {source("caster-field", 1, 1), intermediate("shadow", {"caster-field"}), output("composite", {"shadow"})},
       {{"casterField", FieldKind::Coverage, false}},
       TierSet::B},
      {{"liquid_glass", "dimension_lens"},
       {source("bounded-lens", 1, 1), intermediate("lens-refraction", {"bounded-lens"}),
        output("composite", {"lens-refraction"})},
       {kRegion},
       TierSet::A},
      {{"prismatic_refraction"},
       {source("facet-geometry", 1, 1), intermediate("spectral-refraction", {"facet-geometry"}),
        output("composite", {"spectral-refraction"})},
       {kRegion},
       TierSet::A},
      {{"chromatic_aberration"},
       {source("linearize", 1, 2), intermediate("spectral-gather", {"linearize"}), output("pack", {"spectral-gather"})},
       {},
       TierSet::C},
      {{"frosted_glass"},
       {source("height-field", 2, 1), external("transmission-prefilter"), intermediate("normal-field", {"height-field"}),
        intermediate("material", {"normal-field", "transmission-prefilter"}), output("composite", {"material"})},
       {{"heightField", FieldKind::Height, false}, kRegion},
       TierSet::A},
      {{"drops", "caustic_glass", "crystal_facets"},
       {source("height-field", 2, 1), intermediate("normal-field", {"height-field"}),
        intermediate("material", {"normal-field"}), output("composite", {"material"})},
       {{"heightField", FieldKind::Height, false}, kRegion},
       TierSet::A},
  };
  return rows;
}

TierValues tier_values(TierSet set, std::uint8_t tier) {
  const auto& table = set == TierSet::A ? kTierSetA : set == TierSet::B ? kTierSetB : kTierSetC;
  return table[std::min<std::uint8_t>(tier, 4)];
}

}  // namespace

std::uint8_t render_quality_tier(float s) {
  if (s <= 0.1f) return 0;
  if (s <= 0.25f) return 1;
  if (s <= 0.5f) return 2;
  if (s <= 0.75f) return 3;
  return 4;  // also NaN, which compares false everywhere
}

Result<std::optional<EffectExecutionPlan>> build_effect_execution_plan(std::string_view effect_type,
                                                                       const json::Value& parameters,
                                                                       std::uint8_t quality_tier) {
  const std::string effective = resolve_effective_effect_type(effect_type, parameters);
  for (const PlanRow& row : plan_table()) {
    if (std::find(row.types.begin(), row.types.end(), effective) == row.types.end()) continue;
    const std::uint8_t tier = std::min<std::uint8_t>(quality_tier, 4);
    EffectExecutionPlan plan{effective, row.passes, row.bindings, tier, tier_values(row.tiers, tier)};
    if (auto valid = gpu::validate_effect_execution_plan(plan); !valid.ok()) return Err{valid.error()};
    return std::optional(std::move(plan));
  }
  return std::optional<EffectExecutionPlan>();
}

}  // namespace qv::effects
