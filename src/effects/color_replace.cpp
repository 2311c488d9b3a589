/*
 * Describes the colour replace record to the JSON layer, decodes it from a parsed value and maps a
 * key to its field position.
 */
#include "effects/color_replace.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The order of the fields is part of the contract: it is the array form's order and the numbering
// of identify_color_replace_field, so moving an entry changes both. The two unsigned numbers,
// tolerance and feather, are the ones read through lenient.
const json::RecordDesc& record_desc(const ColorReplaceParameters*) {
  using R = ColorReplaceParameters;
  static const json::RecordDesc d = json::record<R>(
      "ColorReplaceParameters",
      {json::field<&R::seedX>("seedX").defaulted(), json::field<&R::seedY>("seedY").defaulted(),
       json::lenient<&R::tolerance>("tolerance").defaulted(), json::field<&R::contiguous>("contiguous").defaulted(),
       json::lenient<&R::feather>("feather").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::field<&R::replaceColor>("replaceColor").defaulted(), json::field<&R::hueShift>("hueShift").defaulted(),
       json::field<&R::preserveLuminance>("preserveLuminance").defaulted(),
       json::field<&R::hasSeed>("hasSeed").defaulted()});
  return d;
}

Result<ColorReplaceParameters, json::JsonError> color_replace_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ColorReplaceParameters>(parameters);
}

std::size_t identify_color_replace_field(std::string_view key) {
  return document::field_index<ColorReplaceParameters>(key);
}

}  // namespace qv::effects
