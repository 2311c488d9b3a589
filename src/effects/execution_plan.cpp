/*
 * Turns an effect's registry row into an execution plan that owns its strings: the row supplies
 * the passes, their inputs and the field bindings, and the quality tier picks one row of a value
 * table. The finished plan is validated before it is returned. A type the registry cannot resolve
 * yields an empty optional, just like an effect without a plan, so the resolver's error text is
 * dropped here.
 */
#include "effects/execution_plan.hpp"

#include <algorithm>
#include <array>

#include "effects/effect_registry.hpp"
#include "gpu/scratch_plan.hpp"

namespace qv::effects {

namespace {

// Rows are indexed by tier 0 to 4. Sets A and B differ only in the first value from tier 2 up: 10,
// 16, 24 against 12, 20, 32.
constexpr std::array<TierValues, 5> kTierSetA{
    {{4, 1, 0.25f, 1, 2}, {6, 2, 0.35f, 1, 3}, {10, 3, 0.5f, 2, 4}, {16, 4, 0.75f, 2, 5}, {24, 5, 1.0f, 4, 6}}};
constexpr std::array<TierValues, 5> kTierSetB{
    {{4, 1, 0.25f, 1, 2}, {6, 2, 0.35f, 1, 3}, {12, 3, 0.5f, 2, 4}, {20, 4, 0.75f, 2, 5}, {32, 5, 1.0f, 4, 6}}};
constexpr std::array<TierValues, 5> kTierSetC{
    {{4, 1, 0.5f, 1, 1}, {6, 1, 0.5f, 1, 1}, {12, 1, 0.75f, 2, 1}, {20, 1, 1.0f, 2, 1}, {32, 1, 1.0f, 4, 1}}};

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
  auto entry = resolve_effect(effect_type, parameters);
  if (!entry.ok() || !(*entry)->plan) return std::optional<EffectExecutionPlan>();
  const std::string_view effective = effective_effect_type(effect_type, parameters);
  const EffectEntry& e = **entry;
  // A row can serve several members, so a plan restricted to one of them is withheld when the
  // effective type is another.
  if (!e.plan_only_for.empty() && effective != e.plan_only_for) return std::optional<EffectExecutionPlan>();
  const std::uint8_t tier = std::min<std::uint8_t>(quality_tier, 4);
  EffectExecutionPlan plan{std::string(effective), {}, {}, tier, tier_values(e.plan->tiers, tier)};
  for (const PassShape& shape : e.plan->passes) {
    ExecutionPass pass{std::string(shape.name), {}, shape.divisor, std::nullopt};
    for (std::string_view input : shape.inputs)
      if (!input.empty()) pass.depends_on.emplace_back(input);
    // A negative kind leaves the pass's texel kind unset.
    if (shape.texel_kind >= 0) pass.texel_kind = std::uint8_t(shape.texel_kind);
    plan.passes.push_back(std::move(pass));
  }
  for (const FieldShape& field : e.plan->fields)
    plan.field_bindings.push_back({std::string(field.key), field.kind, field.optional});
  if (auto valid = gpu::validate_effect_execution_plan(plan); !valid.ok()) return Err{valid.error()};
  return std::optional(std::move(plan));
}

}  // namespace qv::effects
