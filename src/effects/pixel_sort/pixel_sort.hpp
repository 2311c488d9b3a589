// The pixel sort effect: runs of pixels sorted by a key along lines, paths or traced fields,
// with thresholds, intervals, feathering and an optional colour gradient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// One record carries every sorting mode at once. Read as given: no text is checked against a
// list (several default to the empty text), no number is held to a range, and the lengths
// keep their unit texts; only the three seeds are rounded.
struct PixelSortParameters {
  std::string sortBy;  // the sort key name
  std::string order;
  bool inverse = false;
  bool mirror = false;
  float mirrorKnee = 50;
  bool onlySorted = false;
  std::string target;
  std::string trigger;
  float thresholdLower = 0;
  float thresholdUpper = 0;
  std::string intervalMode;
  float maxLength = 0;
  float minLength = 0;
  std::string maxLengthUnit = "%";  // companion of maxLength
  std::string minLengthUnit = "%";  // companion of minLength
  float randomOffset = 0;
  float intervalLength = 0;
  std::string intervalLengthUnit = "%";
  float intervalLengthVariance = 100;
  std::uint32_t intervalSeed = 0;
  float intervalShift = 0;
  std::string pathMode;
  float angle = 0;
  float intervalThickness = 1;
  std::string intervalThicknessUnit = "px";
  float wavelength = 0;
  std::string wavelengthUnit = "px";
  float amplitude = 0;
  std::string amplitudeUnit = "px";
  float origin = 0;
  float pathScale = 0;
  float xOrigin = 0;
  float yOrigin = 0;
  float pathStartX = 0.15f;
  float pathStartY = 0.5f;
  std::optional<float> pathControl1X;
  std::optional<float> pathControl1Y;
  std::optional<float> pathControl2X;
  std::optional<float> pathControl2Y;
  float pathEndX = 0.85f;
  float pathEndY = 0.5f;
  float pathWidth = 24;
  std::string pathWidthUnit = "px";
  std::string pathDirection = "forward";
  float pathFalloff = 0;
  float pathWaveAmplitude = 0;
  std::string pathWaveAmplitudeUnit = "px";
  float pathWaveFrequency = 3;
  float pathWavePhase = 0;
  float pathShear = 0;
  float pathStartWidth = 100;
  float pathEndWidth = 100;
  float pathStartFeather = 0;
  float pathEndFeather = 0;
  float blastOriginX = 0;
  float blastOriginY = 0;
  float sweepOriginX = 0;
  float sweepOriginY = 0;
  float sweepExponent = 0;
  bool sweepMirror = false;
  float rainAngle = 0;
  float rainNoiseScale = 0;
  float rainNoiseAmplitude = 0;
  std::string rainNoiseAmplitudeUnit = "px";
  std::uint32_t rainSeed = 0;
  float dipoleAX = 0;
  float dipoleAY = 0;
  float dipoleBX = 0;
  float dipoleBY = 0;
  std::string dipoleSign;
  float karmanSpacing = 0;
  float karmanRadius = 0;
  float karmanStrength = 0;
  float karmanOffset = 0;
  float obstacleX = 0;
  float obstacleY = 0;
  float obstacleRadius = 0;
  float fieldTightness = 0;
  float fieldScale = 0;
  std::string fieldScaleUnit = "px";
  std::int32_t fieldOctaves = 0;  // the one strict integer
  std::uint32_t fieldSeed = 0;
  float sourceBlur = 0;
  std::string sourceBlurUnit = "px";
  float curveSmoothness = 100;
  bool continuousStreamlines = false;
  std::string streamlineStyle;
  float smoothing = 0;
  float intervalBlur = 0;
  float pathAntialias = 20;
  bool feather = false;
  float featherKnee = 20;
  float featherOpacity = 0;
  float featherStart = 0;
  float featherMid = 0;
  float featherEnd = 0;
  bool gradient = false;
  std::string palette = "quorvane";
  std::vector<ColorStop> stops;
  std::string colorSpace = "oklab";
  float quantity = 0;
  // The layer's size, filled in by the effect's entry; never read from or written to JSON.
  std::int32_t width = 0, height = 0;
};
const json::RecordDesc& record_desc(const PixelSortParameters*);

Result<PixelSortParameters, json::JsonError> pixel_sort_parameters_from_value(const json::Value& parameters);

// The position of the field a key names (0..100, also its element in the array form), or 101
// for a key the reader skips; keys match whole and case-sensitively.
std::size_t pixel_sort_param_field_from_str(std::string_view key);

}  // namespace qv::effects
