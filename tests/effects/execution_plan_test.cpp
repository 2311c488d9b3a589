/*
 * Checks which effects get a multi-pass execution plan, what the plan holds at each quality tier,
 * and that the plan can be turned into scratch storage. Parameters go from JSON text through
 * parsed and plan_of into build_effect_execution_plan; the last test then feeds the plans to
 * gpu::build_effect_scratch_plan. Registry rows drive that test, so a new row with a plan is
 * picked up without being added to a loop, though it must be added to the expected set.
 */
#include "effects/execution_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "effects/effect_registry.hpp"
#include "gpu/scratch_plan.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Malformed text is reported as a failure, but a default value is still returned so the caller can
// run on.
json::Value parsed(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Two outcomes come back as nullopt: an effect without a plan, and a failed build. The second has
// already failed the test through the EXPECT above, so a caller's EXPECT_FALSE speaks of the
// first.
std::optional<EffectExecutionPlan> plan_of(std::string_view type, const char* parameters = "{}",
                                           std::uint8_t tier = 4) {
  auto plan = build_effect_execution_plan(type, parsed(parameters), tier);
  EXPECT_TRUE(plan.ok()) << type << ": " << (plan.ok() ? "" : plan.error());
  return plan.ok() ? *plan : std::nullopt;
}

TEST(RenderQualityTier, FollowsTheScaleBoundsInclusively) {
  // A scale equal to a bound belongs to the lower tier: 0.25 gives 1 and 0.2501 gives 2. Anything
  // above 0.75 gives 4, and so does NaN, for which every ordered comparison is false.
  const std::pair<float, int> cases[] = {{0.0f, 0},  {0.1f, 0},  {0.1000001f, 1}, {0.25f, 1}, {0.2501f, 2}, {0.5f, 2},
                                         {0.75f, 3}, {0.76f, 4}, {1.0f, 4},       {8.0f, 4},  {NAN, 4}};
  for (auto [scale, tier] : cases) EXPECT_EQ(render_quality_tier(scale), tier) << scale;
}

TEST(EffectExecutionPlan, OnlyPassGraphEffectsGetOne) {
  EXPECT_FALSE(plan_of("pixel_sort"));
  EXPECT_FALSE(plan_of("data_corruption", R"({"effectType":"bit_plane"})")) << "a single per-pixel pass";
  EXPECT_FALSE(plan_of("distortion")) << "a family without a member";
  EXPECT_FALSE(plan_of("rgb_shift"));

  auto swirl = plan_of("distortion", R"({"effectType":"swirl"})", 1);
  ASSERT_TRUE(swirl);
  EXPECT_EQ(swirl->effect_type, "swirl");
  ASSERT_EQ(swirl->passes.size(), 2u);
  EXPECT_EQ(swirl->passes[1].name, "region-composite");
  EXPECT_EQ(swirl->passes[1].depends_on, std::vector<std::string>{"transform"});
  EXPECT_EQ(swirl->field_bindings, (std::vector<PlanFieldBinding>{{"regionField", FieldKind::Coverage, true}}));
  EXPECT_EQ(swirl->quality_tier, 1);
  EXPECT_EQ(swirl->tier_values, (TierValues{6, 2, 0.35f, 1, 3}));

  // The plan carries the effective type, so a displacement fed by drops is planned under the name
  // "drops" and not under its effectType.
  auto drops = plan_of("distortion", R"({"effectType":"texture_displacement","mapSource":"drops"})");
  ASSERT_TRUE(drops);
  EXPECT_EQ(drops->effect_type, "drops");
}

TEST(EffectExecutionPlan, TierValuesComeFromTheTypesSet) {
  struct Case {
    const char* type;
    std::uint8_t tier;
    TierValues want;
  };
  const Case cases[] = {
      {"wax", 2, {10, 3, 0.5f, 2, 4}},                  // set A
      {"toon", 2, {12, 3, 0.5f, 2, 4}},                 // set B
      {"chromatic_aberration", 0, {4, 1, 0.5f, 1, 1}},  // set C
      {"chromatic_aberration", 3, {20, 1, 1.0f, 2, 1}},
      {"bokeh", 9, {32, 5, 1.0f, 4, 6}},  // beyond 4 counts as 4
  };
  for (const auto& c : cases) {
    // The table names members only, so the registry is searched for the family, which plan_of
    // needs as the type. The loop does not stop at a match: if several families list the id, the
    // last one is used.
    const EffectEntry* row = nullptr;
    for (const EffectEntry& e : effect_registry())
      if (e.id == c.type) row = &e;
    ASSERT_NE(row, nullptr) << c.type;
    auto plan = plan_of(row->family, (R"({"effectType":")" + std::string(c.type) + "\"}").c_str(), c.tier);
    ASSERT_TRUE(plan) << c.type;
    EXPECT_EQ(plan->tier_values, c.want) << c.type << " tier " << int(c.tier);
    EXPECT_EQ(plan->quality_tier, std::min<int>(c.tier, 4));
  }
}

// The stack item that reaches a row with a plan: its family names it by "effectType", and the
// rows whose plan is for one member only are given that member.
std::optional<EffectExecutionPlan> plan_of_row(const EffectEntry& e) {
  // A swirl row under distortion becomes type "distortion" with {"effectType":"swirl"}; a row
  // without a family is named by its own id and gets empty parameters. The two special cases
  // follow because they overwrite this text.
  std::string parameters = e.family.empty() ? "{}" : R"({"effectType":")" + std::string(e.id) + "\"}";
  if (e.id == "layer_style") parameters = R"({"effectType":"drop_shadow"})";
  if (e.id == "texture_displacement") parameters = R"({"effectType":"texture_displacement","mapSource":"drops"})";
  return plan_of(e.family.empty() ? e.id : e.family, parameters.c_str());
}

TEST(EffectExecutionPlan, EveryPlanValidatesAndSizesItsScratch) {
  // Collects the effective types and not the row ids, so layer_style shows up as "drop_shadow" and
  // texture_displacement as "drops". A type reached from more than one row is kept once.
  std::set<std::string> planned;
  for (const EffectEntry& e : effect_registry()) {
    if (!e.plan) continue;
    auto plan = plan_of_row(e);
    ASSERT_TRUE(plan) << e.id;
    planned.insert(plan->effect_type);
    auto scratch = gpu::build_effect_scratch_plan(*plan, 100, 50);
    ASSERT_TRUE(scratch.ok()) << e.id << ": " << scratch.error();
    // The source and the intermediates take slots; the output pass writes the effect's image.
    EXPECT_TRUE(scratch->slot_of.contains(plan->passes.front().name)) << e.id;
    EXPECT_FALSE(scratch->slot_of.contains(plan->passes.back().name)) << e.id;
  }
  // An exact match in both directions: a row that gains a plan and a row that loses one both fail
  // here until the list is changed.
  EXPECT_EQ(planned, (std::set<std::string>{"wax",
                                            "glow",
                                            "bloom",
                                            "motion_trails",
                                            "diffusion_glow",
                                            "wave",
                                            "ripple",
                                            "bulge",
                                            "swirl",
                                            "pinch",
                                            "twirl",
                                            "fisheye",
                                            "heat_mirage",
                                            "pixel_stretch",
                                            "toon",
                                            "halftone",
                                            "risograph",
                                            "watercolor",
                                            "bokeh",
                                            "long_shadow",
                                            "drop_shadow",
                                            "liquid_glass",
                                            "dimension_lens",
                                            "prismatic_refraction",
                                            "chromatic_aberration",
                                            "frosted_glass",
                                            "drops",
                                            "caustic_glass",
                                            "crystal_facets"}));
  // A row whose plan is for one member has none for the others.
  EXPECT_FALSE(plan_of("layer_style", R"({"effectType":"stroke"})"));
  EXPECT_FALSE(plan_of("distortion", R"({"effectType":"texture_displacement","mapSource":"self"})"));
  auto frosted = plan_of("surface", R"({"effectType":"frosted_glass"})");
  ASSERT_TRUE(frosted);
  auto scratch = gpu::build_effect_scratch_plan(*frosted, 100, 50);
  ASSERT_TRUE(scratch.ok());
  EXPECT_FALSE(scratch->slot_of.contains("transmission-prefilter")) << "supplied from outside, no storage";
  // slot_of maps a pass name to an index into slots, and the size is on the slot. The plan was
  // sized for 100 by 50, so half the width is 50.
  EXPECT_EQ(scratch->slots[scratch->slot_of.at("height-field")].width, 50u) << "the height field at half size";
  EXPECT_EQ(frosted->field_bindings.front(), (PlanFieldBinding{"heightField", FieldKind::Height, false}));
}

}  // namespace
}  // namespace qv::effects
