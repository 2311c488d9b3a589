// Effect fields on the CPU: an effect's field input (`EffectFieldInput` under a parameter key)
// turned into a byte mask of the render size — from the layer's alpha or luminance, its
// attached mask, a procedural shape or an asset picture — then through its fixed clean-up list
// (levels, edges, threshold, erode, dilate, blur). Fields that do not depend on the layer's
// pixels (procedural ones, assets of known digest) are cached process-wide under a 64 MiB budget.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/field_input.hpp"
#include "effects/byte_mask.hpp"
#include "gpu/plan_types.hpp"
#include "json/value.hpp"
#include "state/asset_store.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct FieldWarning {
  std::string code;  // "missing-layer-mask", "missing-field-asset"
  std::string message;
};

struct ResolvedEffectField {
  ByteMask mask;  // exactly the render size
  document::MaskValueKind semantic = document::MaskValueKind::Opacity;
  std::optional<FieldWarning> warning;
};

struct FieldContext {
  std::span<const std::uint8_t> pixels;  // the layer's RGBA8; may be empty when the source needs none
  std::uint32_t width = 0, height = 0;
  const ByteMask* layer_mask = nullptr;  // the item's attached mask, of any size
  AssetStore* assets = nullptr;          // for asset sources; none gives their zero field
};

// The clean-up list: remap (always), Sobel for the edge semantic, threshold, erode, dilate and a
// blur of two repeats, each only when it does something.
std::vector<MaskOp> build_effect_field_mask_ops(const document::EffectFieldInput& input);

// The cache key of an input that does not read the layer's pixels (procedural, or an asset of
// known digest), or none.
std::optional<std::uint64_t> effect_field_cache_key(const document::EffectFieldInput& input, std::uint32_t width,
                                                    std::uint32_t height, const Sha256* asset_digest = nullptr);

Result<ResolvedEffectField> resolve_effect_field(const document::EffectFieldInput& input, const FieldContext& ctx);

// The input a declared field takes when the parameters do not name one: by its kind (coverage
// the alpha, height the alpha, depth a soft radial disc), the long shadow's caster the inverted
// luminance.
document::EffectFieldInput default_effect_field_input(std::string_view effect_type, const PlanFieldBinding& binding);

// The input of one declared field: the parameters' value under its key, the default for a
// binding that is not optional, none for an optional one they do not name. A value that does not
// read fails with "Invalid <type> field input `<key>`: <reason>".
Result<std::optional<document::EffectFieldInput>> declared_field_input(std::string_view effect_type,
                                                                       const json::Value& parameters,
                                                                       const PlanFieldBinding& binding);

// The fields an effect's plan declares, resolved for one call, by parameter key.
struct EffectFields {
  std::map<std::string, ResolvedEffectField, std::less<>> by_key;
  const ResolvedEffectField* find(std::string_view key) const {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &it->second;
  }
};

// Every binding of the plan, each by `declared_field_input`.
Result<EffectFields> resolve_declared_effect_fields(std::string_view effect_type, const json::Value& parameters,
                                                    std::span<const PlanFieldBinding> bindings,
                                                    const FieldContext& ctx);

// Empties the cache (the effect cache's clear command).
void clear_effect_field_caches();

}  // namespace qv::effects
