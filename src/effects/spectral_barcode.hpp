// The spectral barcode effect's parameters: the image as bars of ink on paper.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct SpectralBarcodeParameters {
  float barSpacing = 1.5f;  // a length
  std::string barSpacingUnit = "%";
  float barAngle = 0;
  std::string barMode = "lines";
  float barDepth = 1;
  float barChromatic = 0;               // a number, not a switch
  std::string barInkColor = "#000000";  // hexadecimal colour texts
  std::string barPaperColor = "#ffffff";
};
const json::RecordDesc& record_desc(const SpectralBarcodeParameters*);

Result<SpectralBarcodeParameters, json::JsonError> spectral_barcode_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
