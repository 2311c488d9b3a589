// The AI edit effect: a generated image from the asset store placed on the canvas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct AiEditParameters {
  std::string effectType = "edit";  // any text
  std::optional<std::string> assetId;
  std::optional<std::string> assetFilename;
  std::uint32_t assetWidth = 0;  // strict: a float or a negative number is refused
  std::uint32_t assetHeight = 0;
  std::optional<std::string> assetMime;
};
const json::RecordDesc& record_desc(const AiEditParameters*);

Result<AiEditParameters, json::JsonError> ai_edit_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
