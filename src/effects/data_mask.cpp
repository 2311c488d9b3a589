/*
 * Describes the data mask record as a table of JSON keys and reads a JSON value into it. Nothing
 * here checks a range, resolves a unit or parses a colour text. Code that reads the record must
 * therefore expect unknown words and numbers outside the useful range.
 */
#include "effects/data_mask.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The null-able pointer is a type tag for overload choice and is not read. The table is a
// function-local static, so its construction is thread-safe and the returned reference stays
// valid. The quoted texts are the JSON keys; a new member needs its own entry here.
const json::RecordDesc& record_desc(const DataMaskParameters*) {
  using R = DataMaskParameters;
  static const json::RecordDesc d =
      json::record<R>("DataMaskParameters", {json::field<&R::dataMaskPattern>("dataMaskPattern").defaulted(),
                                             json::field<&R::dataMaskSource>("dataMaskSource").defaulted(),
                                             json::field<&R::dataMaskScale>("dataMaskScale").defaulted(),
                                             json::field<&R::dataMaskScaleUnit>("dataMaskScaleUnit").defaulted(),
                                             json::field<&R::dataMaskAngle>("dataMaskAngle").defaulted(),
                                             json::field<&R::dataMaskOffsetX>("dataMaskOffsetX").defaulted(),
                                             json::field<&R::dataMaskOffsetY>("dataMaskOffsetY").defaulted(),
                                             json::field<&R::dataMaskPower>("dataMaskPower").defaulted(),
                                             json::field<&R::dataMaskRounding>("dataMaskRounding").defaulted(),
                                             json::field<&R::dataMaskSmoothness>("dataMaskSmoothness").defaulted(),
                                             json::field<&R::dataMaskInvert>("dataMaskInvert").defaulted(),
                                             json::field<&R::dataMaskColorMode>("dataMaskColorMode").defaulted(),
                                             json::field<&R::dataMaskBackground>("dataMaskBackground").defaulted(),
                                             json::field<&R::dataMaskInkColor>("dataMaskInkColor").defaulted(),
                                             json::field<&R::dataMaskPaperColor>("dataMaskPaperColor").defaulted()});
  return d;
}

// A failure to read comes back as a JsonError in the result, not as a record.
Result<DataMaskParameters, json::JsonError> data_mask_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DataMaskParameters>(parameters);
}

}  // namespace qv::effects
