/*
 * Ties the plastic wrap record to its JSON form. A table pairs the record's members with their
 * keys, and the parse entry hands the value to the generic reader for that type, passing its error
 * back unchanged.
 */
#include "effects/plastic_wrap.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer only selects the overload and is never read, so a null one will do.
const json::RecordDesc& record_desc(const PlasticWrapParameters*) {
  using R = PlasticWrapParameters;
  // Built once, on the first call. The strings are the JSON keys, so renaming a member must leave
  // its string alone if existing data is to match. The seed is registered as lenient, unlike the
  // other members.
  static const json::RecordDesc d = json::record<R>(
      "PlasticWrapParameters",
      {json::field<&R::plasticScale>("plasticScale").defaulted(),
       json::field<&R::plasticScaleUnit>("plasticScaleUnit").defaulted(),
       json::field<&R::plasticRefraction>("plasticRefraction").defaulted(),
       json::field<&R::plasticRefractionUnit>("plasticRefractionUnit").defaulted(),
       json::field<&R::plasticTensionAngle>("plasticTensionAngle").defaulted(),
       json::field<&R::plasticStretch>("plasticStretch").defaulted(),
       json::field<&R::plasticCrinkle>("plasticCrinkle").defaulted(),
       json::field<&R::plasticHighlight>("plasticHighlight").defaulted(),
       json::field<&R::plasticRoughness>("plasticRoughness").defaulted(),
       json::field<&R::plasticDispersion>("plasticDispersion").defaulted(),
       json::field<&R::plasticHaze>("plasticHaze").defaulted(),
       json::field<&R::plasticLightAngle>("plasticLightAngle").defaulted(),
       json::field<&R::plasticTint>("plasticTint").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<PlasticWrapParameters, json::JsonError> plastic_wrap_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PlasticWrapParameters>(parameters);
}

}  // namespace qv::effects
