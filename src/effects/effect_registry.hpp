// The one list of effects and of the families that reach them. Both dispatchers, the planner,
// resident eligibility and the page check read it; nothing else keeps a list of effects.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "effects/effect_entry.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// How a family type finds the member its parameters name.
enum class MemberRule : std::uint8_t {
  // The text "effectType" names the member. Missing: "<Title> effect missing effectType";
  // unknown: "Unknown <family> sub-type: <member>".
  Named,
  // As Named, but a missing or unknown member answers "Unknown <family> sub-mode: <member>".
  SubMode,
  // An unknown or missing member runs the family's catch-all row (id empty).
  CatchAll,
  // "mode" "procedural" runs the member "procedural", anything else the catch-all row.
  ProceduralMode,
  // The family's own row renders every member; the member names only the effective type.
  OwnRow,
};

struct EffectFamily {
  std::string_view id;
  MemberRule rule = MemberRule::Named;
  std::string_view title = {};  // "Texture", for the missing-member text of Named families
};

std::span<const EffectEntry> effect_registry();
std::span<const EffectFamily> effect_families();

// The row of `id` in `family` (empty for a type of its own), or none. A row without a CPU
// function is a known effect that this build does not render yet.
const EffectEntry* find_effect(std::string_view family, std::string_view id);

// The row that renders a stack effect of this type and these parameters, or the CPU
// dispatcher's text for a type or member it does not know.
Result<const EffectEntry*> resolve_effect(std::string_view effect_type, const json::Value& parameters);

// The id the planner and the resident arms match: the member a family type names by its text
// "effectType" ("drops" for a texture displacement of the texture and distortion families
// whose "mapSource" is "drops"); the type itself otherwise, also for a family without a member.
std::string_view effective_effect_type(std::string_view effect_type, const json::Value& parameters);

// Whether the effect may take the GPU-resident path. Never fails: an effect that is not
// eligible is rendered by the CPU dispatcher.
bool effect_resident_eligible(std::string_view effect_type, const json::Value& parameters);

// "effect <family>.<id> is not available in this build yet", for a row without an entry.
std::string not_built_error(const EffectEntry& entry);

}  // namespace qv::effects
