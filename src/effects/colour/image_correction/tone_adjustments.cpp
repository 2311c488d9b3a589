/*
 * Turns the JSON values of the tone adjustments into parameter structs and lists the keys each
 * struct is read from. The readers at the end hand their value to json::from_value with the target
 * type, and the record_desc overloads describe that type's fields. Each description is a
 * function-local static, built on the first call and shared by reference afterwards. The pointer
 * argument only picks the overload by its type and is not read.
 */
#include "effects/colour/image_correction/tone_adjustments.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ExposureParameters*) {
  using R = ExposureParameters;
  static const json::RecordDesc d = json::record<R>(
      "ExposureParameters",
      {json::field<&R::exposure>("exposure").defaulted(), json::field<&R::offset>("offset").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const LevelsParameters*) {
  using R = LevelsParameters;
  // The four limits use lenient because they are bytes, while a JSON number need not be whole or
  // in range: 254.5 is read as 255, 300 as 255 and -3 as 0. The channel and gamma go through the
  // plain field reader.
  static const json::RecordDesc d = json::record<R>(
      "LevelsParameters",
      {json::field<&R::channel>("channel").defaulted(), json::lenient<&R::inBlack>("inBlack").defaulted(),
       json::lenient<&R::inWhite>("inWhite").defaulted(), json::field<&R::gamma>("gamma").defaulted(),
       json::lenient<&R::outBlack>("outBlack").defaulted(), json::lenient<&R::outWhite>("outWhite").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const BrightnessContrastParameters*) {
  using R = BrightnessContrastParameters;
  static const json::RecordDesc d = json::record<R>(
      "BrightnessContrastParameters",
      {json::field<&R::brightness>("brightness").defaulted(), json::field<&R::contrast>("contrast").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const CurvePoint*) {
  // Neither coordinate is marked defaulted, unlike the fields of the other records here, so a
  // point is expected to give both x and y.
  static const json::RecordDesc d =
      json::record<CurvePoint>("CurvePoint", {json::field<&CurvePoint::x>("x"), json::field<&CurvePoint::y>("y")});
  return d;
}

const json::RecordDesc& record_desc(const CurvesParameters*) {
  using R = CurvesParameters;
  static const json::RecordDesc d =
      json::record<R>("CurvesParameters",
                      {json::field<&R::channel>("channel").defaulted(), json::field<&R::points>("points").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const ShadowsHighlightsParameters*) {
  using R = ShadowsHighlightsParameters;
  static const json::RecordDesc d = json::record<R>(
      "ShadowsHighlightsParameters",
      {json::field<&R::shadows>("shadows").defaulted(), json::field<&R::highlights>("highlights").defaulted()});
  return d;
}

Result<ExposureParameters, json::JsonError> exposure_parameters_from_value(const json::Value& v) {
  return json::from_value<ExposureParameters>(v);
}
Result<LevelsParameters, json::JsonError> levels_parameters_from_value(const json::Value& v) {
  return json::from_value<LevelsParameters>(v);
}
Result<BrightnessContrastParameters, json::JsonError> brightness_contrast_parameters_from_value(const json::Value& v) {
  return json::from_value<BrightnessContrastParameters>(v);
}
// Reads a bare list of points, without the channel and points keys that a curves record puts
// around it.
Result<std::vector<CurvePoint>, json::JsonError> curve_points_from_value(const json::Value& v) {
  return json::from_value<std::vector<CurvePoint>>(v);
}
Result<CurvesParameters, json::JsonError> curves_parameters_from_value(const json::Value& v) {
  return json::from_value<CurvesParameters>(v);
}
Result<ShadowsHighlightsParameters, json::JsonError> shadows_highlights_parameters_from_value(const json::Value& v) {
  return json::from_value<ShadowsHighlightsParameters>(v);
}

}  // namespace qv::effects
