/*
 * Maps the JSON form of the select effect's settings to SelectParameters: a descriptor pairs keys
 * with members, and the generic JSON reader fills the struct or returns an error.
 */
#include "effects/select.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SelectParameters*) {
  using R = SelectParameters;
  // Built once, on first use. Tolerance and feather are read through `lenient`, the other members
  // through `field`, so the choice matters when a member is added or changes type.
  static const json::RecordDesc d = json::record<R>(
      "SelectParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::lenient<&R::tolerance>("tolerance").defaulted(),
       json::field<&R::contiguous>("contiguous").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::lenient<&R::feather>("feather").defaulted(), json::field<&R::fillColor>("fillColor").defaulted(),
       json::field<&R::antiAlias>("antiAlias").defaulted(), json::field<&R::magnetRadius>("magnetRadius").defaulted(),
       json::field<&R::edgeSensitivity>("edgeSensitivity").defaulted(), json::field<&R::invert>("invert").defaulted(),
       json::field<&R::regions>("regions").defaulted(), json::field<&R::previewActive>("previewActive").defaulted()});
  return d;
}

Result<SelectParameters, json::JsonError> select_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SelectParameters>(parameters);
}

}  // namespace qv::effects
