// qv-effect-declarations: writes what the backend declares of its effects as one JSON object,
// for the page's check that its catalogue names only effects and keys the backend reads:
//   {"families": [{"id": …, "memberKey": …}], "effects": [{"family": …, "id": …, "rendered": …,
//    "keys": [every key the effect's record reads, alternative keys included]}]}
#include <iostream>
#include <string_view>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"
#include "json/value.hpp"

namespace {

using qv::json::Value;

void add_keys(const qv::json::RecordDesc& desc, Value::Array& keys) {
  for (const auto& field : desc.fields) {
    if (field.flatten) {
      add_keys(*field.flatten, keys);
      continue;
    }
    keys.emplace_back(std::string(field.key));
    if (!field.alt_key.empty()) keys.emplace_back(std::string(field.alt_key));
  }
}

}  // namespace

int main() {
  using namespace qv::effects;
  Value::Array families;
  for (const EffectFamily& f : effect_families()) {
    Value::Object family;
    family["id"] = Value(std::string(f.id));
    family["memberKey"] = Value(f.rule == MemberRule::ProceduralMode ? "mode" : "effectType");
    families.emplace_back(std::move(family));
  }
  Value::Array effects;
  for (const EffectEntry& e : effect_registry()) {
    Value::Object effect;
    effect["family"] = Value(std::string(e.family));
    effect["id"] = Value(std::string(e.id));
    effect["rendered"] = Value(e.cpu != nullptr);
    Value::Array keys;
    if (e.record) add_keys(e.record(), keys);
    // The texture generator's dispatchers read its pattern type from here into `effectType`.
    if (e.family == "generative" && e.id.empty()) keys.emplace_back("patternType");
    effect["keys"] = Value(std::move(keys));
    effects.emplace_back(std::move(effect));
  }
  Value::Object out;
  out["families"] = Value(std::move(families));
  out["effects"] = Value(std::move(effects));
  std::cout << qv::json::write_compact(Value(std::move(out))) << '\n';
  return 0;
}
