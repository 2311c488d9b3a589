#include "effects/transform/crop.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::EnumDesc& enum_desc(const CanvasRotate*) {
  static const json::EnumDesc d = json::make_enum("CanvasRotate", {"none", "cw90", "half180", "ccw90"});
  return d;
}

Result<CanvasRotate, json::JsonError> canvas_rotation_from_value(const json::Value& value) {
  return json::from_value<CanvasRotate>(value);
}

const json::RecordDesc& record_desc(const CropParameters*) {
  using R = CropParameters;
  static const json::RecordDesc d =
      json::record<R>("CropParameters", {json::field<&R::transform>("transform").defaulted(),
                                         json::field<&R::lockAspect>("lockAspect").defaulted(),
                                         json::field<&R::aspectRatioPreset>("aspectRatioPreset").defaulted(),
                                         json::field<&R::aspectOrientation>("aspectOrientation").defaulted(),
                                         json::field<&R::gridOverlay>("gridOverlay").defaulted(),
                                         json::field<&R::canvasRotate>("canvasRotate").defaulted(),
                                         json::field<&R::flipHorizontal>("flipHorizontal").defaulted(),
                                         json::field<&R::flipVertical>("flipVertical").defaulted()});
  return d;
}

Result<CropParameters, json::JsonError> crop_parameters_from_value(const json::Value& parameters) {
  return json::from_value<CropParameters>(parameters);
}

std::size_t identify_crop_field(std::string_view key) { return document::field_index<CropParameters>(key); }

}  // namespace qv::effects
