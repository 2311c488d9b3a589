#include "effects/organic/morphogenesis.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MorphogenesisParameters*) {
  using R = MorphogenesisParameters;
  static const json::RecordDesc d = json::record<R>(
      "MorphogenesisParameters",
      {json::field<&R::pattern>("pattern").defaulted(), json::field<&R::spacing>("spacing").defaulted(),
       json::field<&R::spacingUnit>("spacingUnit").defaulted(), json::field<&R::thickness>("thickness").defaulted(),
       json::field<&R::bend>("bend").defaulted(), json::field<&R::detail>("detail").defaulted(),
       json::field<&R::stretch>("stretch").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::contourDensity>("contourDensity").defaulted(),
       json::field<&R::sourceInfluence>("sourceInfluence").defaulted(), json::field<&R::phase>("phase").defaulted(),
       json::lenient<&R::seed>("seed").defaulted(), json::field<&R::outputMode>("outputMode").defaulted(),
       json::field<&R::foregroundColor>("foregroundColor").defaulted(),
       json::field<&R::backgroundColor>("backgroundColor").defaulted(), json::field<&R::invert>("invert").defaulted()});
  return d;
}

Result<MorphogenesisParameters, json::JsonError> morphogenesis_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MorphogenesisParameters>(parameters);
}

}  // namespace qv::effects
