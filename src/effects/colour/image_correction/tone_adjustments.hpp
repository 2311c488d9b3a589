// The tone adjustments of the image correction effect: exposure, levels, brightness and
// contrast, curves, and shadows and highlights. Each is a member of ImageCorrectionParameters
// under its own key. Values are kept as given: the levels limits are not ordered and the curve
// points are neither sorted nor checked; the colour and tone effects interpret them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "document/enumerated_texts.hpp"
#include "document/field_index.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct ExposureParameters {
  float exposure = 0;
  float offset = 0;
};

// The 8-bit limits are lenient: rounded half away from zero and held to 0..255.
struct LevelsParameters {
  document::LevelsChannel channel = document::LevelsChannel::Rgb;
  std::uint8_t inBlack = 0;
  std::uint8_t inWhite = 255;
  float gamma = 1;
  std::uint8_t outBlack = 0;
  std::uint8_t outWhite = 255;
};

struct BrightnessContrastParameters {
  float brightness = 0;
  float contrast = 0;
};

// An input level and its output level, both on the 0..255 scale.
struct CurvePoint {
  float x = 0;
  float y = 0;
};

// The identity curve applies only when `points` is absent: a given list, even an empty one,
// is taken as it is.
struct CurvesParameters {
  document::CurvesChannel channel = document::CurvesChannel::Rgb;
  std::vector<CurvePoint> points{{0, 0}, {255, 255}};
};

struct ShadowsHighlightsParameters {
  float shadows = 0;
  float highlights = 0;
};

const json::RecordDesc& record_desc(const ExposureParameters*);
const json::RecordDesc& record_desc(const LevelsParameters*);
const json::RecordDesc& record_desc(const BrightnessContrastParameters*);
const json::RecordDesc& record_desc(const CurvePoint*);
const json::RecordDesc& record_desc(const CurvesParameters*);
const json::RecordDesc& record_desc(const ShadowsHighlightsParameters*);

Result<ExposureParameters, json::JsonError> exposure_parameters_from_value(const json::Value& v);
Result<LevelsParameters, json::JsonError> levels_parameters_from_value(const json::Value& v);
Result<BrightnessContrastParameters, json::JsonError> brightness_contrast_parameters_from_value(const json::Value& v);
Result<std::vector<CurvePoint>, json::JsonError> curve_points_from_value(const json::Value& v);
Result<CurvesParameters, json::JsonError> curves_parameters_from_value(const json::Value& v);
Result<ShadowsHighlightsParameters, json::JsonError> shadows_highlights_parameters_from_value(const json::Value& v);

// 0 channel … 5 outWhite; 6 for a key to be skipped.
inline std::size_t identify_levels_field(std::string_view key) { return document::field_index<LevelsParameters>(key); }

}  // namespace qv::effects
