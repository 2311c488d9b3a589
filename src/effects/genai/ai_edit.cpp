/*
 * Describes the AI edit record's fields to the JSON layer and reads a value into AiEditParameters
 * through that description.
 */
#include "effects/genai/ai_edit.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const AiEditParameters*) {
  using R = AiEditParameters;
  // Built once, on the first call, so the returned reference stays valid; the pointer argument
  // only picks the overload.
  static const json::RecordDesc d = json::record<R>(
      "AiEditParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::field<&R::assetId>("assetId").defaulted(),
       json::field<&R::assetFilename>("assetFilename").defaulted(),
       json::field<&R::assetWidth>("assetWidth").defaulted(), json::field<&R::assetHeight>("assetHeight").defaulted(),
       json::field<&R::assetMime>("assetMime").defaulted()});
  return d;
}

Result<AiEditParameters, json::JsonError> ai_edit_parameters_from_value(const json::Value& parameters) {
  return json::from_value<AiEditParameters>(parameters);
}

}  // namespace qv::effects
