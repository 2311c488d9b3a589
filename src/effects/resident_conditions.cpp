/*
 * Decides, from the parameters alone, whether an effect's GPU form can be used for them. Two
 * private helpers, one resting on the other, look a key up and read it as text, so a parameter
 * value that is not an object, a missing key and a non-string value all look the same: no text.
 * The conditions then lean one of two ways. Those that list the accepted names answer false
 * without text, while pixelate excludes a single name and answers true without it.
 */
#include "effects/resident_conditions.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "document/stack_item.hpp"

namespace qv::effects {

namespace {

using Names = std::span<const std::string_view>;

// A key's value when the parameters are an object; a value is text only as a JSON string.
const json::Value* member(const json::Value& parameters, std::string_view key) {
  return parameters.is_object() ? parameters.find(key) : nullptr;
}
const std::string* text_of(const json::Value& parameters, std::string_view key) {
  const json::Value* v = member(parameters, key);
  return v ? v->as_string() : nullptr;
}
// The comparison is exact and case-sensitive, so "Ordered" does not match "ordered".
bool text_is(const json::Value& parameters, std::string_view key, Names allowed) {
  const std::string* text = text_of(parameters, key);
  return text && std::find(allowed.begin(), allowed.end(), *text) != allowed.end();
}

}  // namespace

// A missing or unknown method matches neither list and gives false. With "modulated_diffuse", a
// bleed of 0, -1 or "x" gives true and 0.2 gives false.
bool dither_resident(const json::Value& parameters) {
  static constexpr std::string_view kMethods[] = {"none", "random", "ordered", "procedural"};
  if (text_is(parameters, "method", kMethods)) return true;
  static constexpr std::string_view kModulated[] = {"modulated_diffuse"};
  if (!text_is(parameters, "method", kModulated)) return false;
  // Error-diffused bleed has no GPU form; a bleed that is no positive number is none.
  const json::Value* bleed = member(parameters, "bleed");
  const auto amount = bleed ? bleed->as_f64() : std::nullopt;
  return !amount || *amount <= 0;
}

bool motion_trails_resident(const json::Value& parameters) {
  return !document::params_request_temporal_frames(parameters);
}

// Only the exact text "median" gives false.
bool pixelate_resident(const json::Value& parameters) {
  const std::string* sample = text_of(parameters, "sample");
  return !(sample && *sample == "median");
}

bool matte_resident(const json::Value& parameters) {
  static constexpr std::string_view kKeys[] = {"luma_key", "color_key"};
  return text_is(parameters, "effectType", kKeys);
}

bool generative_pattern_resident(const json::Value& parameters) {
  static constexpr std::string_view kPatterns[] = {"perlin",  "plasma",   "worley",    "voronoi",
                                                   "checker", "gradient", "whiteNoise"};
  return text_is(parameters, "patternType", kPatterns);
}

}  // namespace qv::effects
