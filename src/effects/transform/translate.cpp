#include "effects/transform/translate.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TranslateParameters*) {
  using R = TranslateParameters;
  static const json::RecordDesc d = json::record<R>(
      "TranslateParameters",
      {json::field<&R::transform>("transform").defaulted(), json::field<&R::skewX>("skewX").defaulted(),
       json::field<&R::skewY>("skewY").defaulted(), json::field<&R::flipHorizontal>("flipHorizontal").defaulted(),
       json::field<&R::flipVertical>("flipVertical").defaulted(), json::field<&R::lockAspect>("lockAspect").defaulted(),
       json::field<&R::perspectiveTlX>("perspectiveTlX").defaulted(),
       json::field<&R::perspectiveTlY>("perspectiveTlY").defaulted(),
       json::field<&R::perspectiveTrX>("perspectiveTrX").defaulted(),
       json::field<&R::perspectiveTrY>("perspectiveTrY").defaulted(),
       json::field<&R::perspectiveBlX>("perspectiveBlX").defaulted(),
       json::field<&R::perspectiveBlY>("perspectiveBlY").defaulted(),
       json::field<&R::perspectiveBrX>("perspectiveBrX").defaulted(),
       json::field<&R::perspectiveBrY>("perspectiveBrY").defaulted(), json::field<&R::boundary>("boundary").defaulted(),
       json::field<&R::interpolation>("interpolation").defaulted()});
  return d;
}

Result<TranslateParameters, json::JsonError> translate_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TranslateParameters>(parameters);
}

Result<TranslateParameters, json::JsonError> translate_parameters_from_owned_value(json::Value parameters) {
  return translate_parameters_from_value(parameters);
}

std::size_t identify_translate_field(std::string_view key) { return document::field_index<TranslateParameters>(key); }

}  // namespace qv::effects
