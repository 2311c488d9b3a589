// The smart mask effect: a segmentation model selects the subject, automatically or from pin
// prompts, and the image is cut out, shown as its mask, or filled. The record also carries the
// models, the asset of the mask last produced and the cache key of its inputs, so the mask is
// reused while those are unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

enum class SmartMaskPolarity : std::uint8_t { Foreground, Background };
enum class SmartMaskRegionMode : std::uint8_t { All, Click, Sam };
const json::EnumDesc& enum_desc(const SmartMaskPolarity*);
const json::EnumDesc& enum_desc(const SmartMaskRegionMode*);

// Read as given: the output, behaviour and colour texts are free, nothing is clamped.
struct SmartMaskParameters {
  std::optional<std::string> modelId;  // absent or empty: the effect's own automatic model
  std::optional<std::string> samModelId;
  std::optional<std::string> assetId;
  bool autoRegenerate = false;
  std::optional<std::string> lastCacheKey;
  std::string mode = "cutout";  // "mask", "fill"
  std::string inactiveBehavior = "passthrough";
  SmartMaskPolarity polarity = SmartMaskPolarity::Foreground;
  float threshold = 0.5f;
  float softness = 0.1f;
  float featherPx = 1.0f;
  float cleanupRadiusPx = 0.0f;
  std::string fillColor = "#ff0000";
  bool invert = false;
  SmartMaskRegionMode regionMode = SmartMaskRegionMode::All;
  std::vector<SmartMaskRegion> regions;
  std::vector<SmartMaskSamPrompt> samPrompts;  // used by the "sam" region mode
};
const json::RecordDesc& record_desc(const SmartMaskParameters*);

Result<SmartMaskParameters, json::JsonError> smart_mask_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
