// The anisotropic Kuwahara filter: a painterly smoothing along the image's structure, with an
// optional oil-paint finish (strokes, bristles, impasto and light). Its record is read as given;
// the set-up resolves the two lengths and applies the ranges.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct AnisotropicKuwaharaParameters {
  float kernelRadius = 0.6f;  // a length
  std::string kernelRadiusUnit = "%";
  float sharpness = 8;
  float tensorBlurSigma = 0.2f;  // a length
  std::string tensorBlurSigmaUnit = "%";
  float eccentricity = 1;
  float oilStrength = 0;
  float strokeScale = 6;
  float bristleContrast = 0.6f;
  float impastoDepth = 0.3f;
  float specularIntensity = 0.22f;
  float ambientLight = 0.9f;
  std::uint32_t iterations = 1;
};
const json::RecordDesc& record_desc(const AnisotropicKuwaharaParameters*);

Result<AnisotropicKuwaharaParameters, json::JsonError> anisotropic_kuwahara_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
