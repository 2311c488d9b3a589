// One effect of a layer stack rendered on the GPU without leaving GPU memory. The frame is
// shared by every arm: GPU and size checks, the input buffer, the umbrella families; the arms
// are tables (the per-pixel kernel effects come from the effect registry). An effect that has
// no resident form for its parameters is declined and runs on the CPU dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "render/resident_batch.hpp"
#include "state/effect_cache.hpp"

namespace qv {

class AppHandle;

struct ResidentOutcome {
  enum class Kind { Image, Declined, Error } kind = Kind::Declined;
  LayerImage image;
  std::string error;

  static ResidentOutcome of(LayerImage image) { return {Kind::Image, std::move(image), {}}; }
  static ResidentOutcome declined() { return {}; }
  static ResidentOutcome failed(std::string error) { return {Kind::Error, {}, std::move(error)}; }
};

struct ResidentEffectCall {
  std::string_view effect_type;  // as the stack item gives it
  const LayerImage& input;
  const json::Value& parameters;
  AppHandle* app = nullptr;
  std::string_view effect_id;
  float render_scale = 1;
  ResidentBatch& batch;
  EffectCache* effect_cache = nullptr;
};

// "data_corruption", "filter", "texture", "surface", "distortion" and "matte" name their member
// in their parameters.
bool is_resident_umbrella(std::string_view effect_type);

// The family member an umbrella type names by its text "effectType" (empty when absent or not
// a text); any other type is its own effective type.
std::string resident_effective_type(std::string_view effect_type, const json::Value& parameters);

ResidentOutcome dispatch_effect_resident(const ResidentEffectCall& call);

}  // namespace qv
