// The filter effect's parameters: one of a family of image filters, chosen by `effectType`, or a
// colour correction when it names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// No value is a state of its own: the filter then takes its own default for the filter chosen.
// The strict integers refuse fractions and exponents; `threshold` and `samples` are lenient.
struct PhotonEffectParams {
  std::optional<std::string> effectType;
  std::optional<std::int16_t> brightness;
  std::optional<float> contrast;
  std::optional<float> saturation;
  std::optional<float> hue;
  std::optional<std::int32_t> sharpen;
  std::optional<std::uint32_t> threshold;
  std::optional<std::int32_t> radius;
  std::optional<float> sigma;
  std::optional<float> amount;
  std::optional<float> blurRadius;  // a length
  std::string blurRadiusUnit = "%";
  std::optional<float> focusWidth;  // a length
  std::string focusWidthUnit = "%";
  std::optional<float> depthFalloff;  // a length
  std::string depthFalloffUnit = "%";
  std::optional<float> angle;
  std::optional<float> distance;  // a length
  std::string distanceUnit = "%";
  std::optional<float> centerX;
  std::optional<float> centerY;
  std::optional<float> blurStrength;
  std::uint32_t samples = 0;  // the one number that is not optional
  std::optional<std::uint8_t> posterizeLevels;
};
const json::RecordDesc& record_desc(const PhotonEffectParams*);

Result<PhotonEffectParams, json::JsonError> photon_effect_params_from_value(const json::Value& parameters);

// The position of the field a key names; 24 for any other key.
std::size_t identify_photon_effect_field(std::string_view key);

}  // namespace qv::effects
