// Wavelet smear of the data-corruption family: the image's wavelet detail bands smeared along a
// direction or by noise. Its record is read as given; the set-up resolves the amount and applies
// the ranges.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct WaveletSmearParameters {
  std::uint32_t waveletLevels = 2;
  float smearAmount = 4;  // a length
  std::string smearAmountUnit = "%";
  float smearDirection = 0;               // degrees
  std::string smearMode = "directional";  // "noise" smears by noise; any other word along the direction
  float levelFalloff = 0.5f;
  bool includeApprox = false;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const WaveletSmearParameters*);

Result<WaveletSmearParameters, json::JsonError> wavelet_smear_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
