// Data mask, of the texture family: the picture printed through a pattern of data-like marks.
// The record only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the two colours stay hexadecimal texts for the effect to parse.
struct DataMaskParameters {
  std::string dataMaskPattern = "blocks";
  std::string dataMaskSource = "luminance";
  float dataMaskScale = 1.6f;
  std::string dataMaskScaleUnit = "%";
  float dataMaskAngle = 0;
  float dataMaskOffsetX = 0;
  float dataMaskOffsetY = 0;
  float dataMaskPower = 0.85f;
  float dataMaskRounding = 0.1f;
  float dataMaskSmoothness = 0.025f;
  bool dataMaskInvert = false;
  std::string dataMaskColorMode = "source";
  std::string dataMaskBackground = "paper";
  std::string dataMaskInkColor = "#e8e9e4";
  std::string dataMaskPaperColor = "#101218";
};
const json::RecordDesc& record_desc(const DataMaskParameters*);

Result<DataMaskParameters, json::JsonError> data_mask_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
