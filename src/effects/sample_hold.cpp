/*
 * Ties the sample-and-hold record's members to their JSON keys and reads a parameter value into
 * it, checking no relation between fields.
 */
#include "effects/sample_hold.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SampleHoldParameters*) {
  using R = SampleHoldParameters;
  // Initialised once, on first use. Only seed goes through lenient; the other entries, including
  // the text unit maxHoldUnit, use field.
  static const json::RecordDesc d = json::record<R>(
      "SampleHoldParameters",
      {json::field<&R::holdAngle>("holdAngle").defaulted(), json::field<&R::holdRate>("holdRate").defaulted(),
       json::field<&R::holdThreshold>("holdThreshold").defaulted(), json::field<&R::maxHold>("maxHold").defaulted(),
       json::field<&R::maxHoldUnit>("maxHoldUnit").defaulted(), json::field<&R::holdLumaMin>("holdLumaMin").defaulted(),
       json::field<&R::holdLumaMax>("holdLumaMax").defaulted(), json::field<&R::holdDecay>("holdDecay").defaulted(),
       json::field<&R::holdWarmth>("holdWarmth").defaulted(), json::field<&R::holdHeadGain>("holdHeadGain").defaulted(),
       json::field<&R::holdLengthByLuma>("holdLengthByLuma").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

// A luma range of 0.8 to 0.2 gets no check here; code using the record must cope with it.
Result<SampleHoldParameters, json::JsonError> sample_hold_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SampleHoldParameters>(parameters);
}

}  // namespace qv::effects
