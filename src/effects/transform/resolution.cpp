#include "effects/transform/resolution.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ResolutionParameters*) {
  using R = ResolutionParameters;
  static const json::RecordDesc d = json::record<R>(
      "ResolutionParameters",
      {json::field<&R::mode>("mode").defaulted(), json::field<&R::percentage>("percentage").defaulted(),
       json::lenient<&R::width>("width").defaulted(), json::lenient<&R::height>("height").defaulted(),
       json::field<&R::lockAspect>("lockAspect").defaulted(),
       json::field<&R::aspectRatioPreset>("aspectRatioPreset").defaulted(),
       json::field<&R::aspectOrientation>("aspectOrientation").defaulted(),
       json::field<&R::filter>("filter").defaulted(), json::field<&R::fitToSize>("fitToSize").defaulted(),
       json::field<&R::fillMode>("fillMode").defaulted(), json::field<&R::fillColor>("fillColor").defaulted()});
  return d;
}

Result<ResolutionParameters, json::JsonError> resolution_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ResolutionParameters>(parameters);
}

std::size_t identify_resolution_field(std::string_view key) { return document::field_index<ResolutionParameters>(key); }

}  // namespace qv::effects
