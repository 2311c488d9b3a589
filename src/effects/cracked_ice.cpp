/*
 * Reads the cracked-ice record from JSON: a table built once pairs key names with members, and
 * from_value fills the record or returns a JsonError. No unit is resolved and no range is checked
 * in this code, so users of the record receive each length beside its unit text.
 */
#include "effects/cracked_ice.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const CrackedIceParameters*) {
  using R = CrackedIceParameters;
  // Scale, refraction and crack width each have a separate unit key, and number and unit must be
  // read together. Only the seed goes through the lenient reader. A new member needs an entry here
  // to be read from JSON.
  static const json::RecordDesc d = json::record<R>(
      "CrackedIceParameters",
      {json::field<&R::iceScale>("iceScale").defaulted(), json::field<&R::iceScaleUnit>("iceScaleUnit").defaulted(),
       json::field<&R::iceRefraction>("iceRefraction").defaulted(),
       json::field<&R::iceRefractionUnit>("iceRefractionUnit").defaulted(),
       json::field<&R::iceCrackWidth>("iceCrackWidth").defaulted(),
       json::field<&R::iceCrackWidthUnit>("iceCrackWidthUnit").defaulted(),
       json::field<&R::iceCrackDensity>("iceCrackDensity").defaulted(),
       json::field<&R::iceBranching>("iceBranching").defaulted(), json::field<&R::iceFrost>("iceFrost").defaulted(),
       json::field<&R::iceAbsorption>("iceAbsorption").defaulted(),
       json::field<&R::iceCaustics>("iceCaustics").defaulted(), json::field<&R::iceRelief>("iceRelief").defaulted(),
       json::field<&R::iceDispersion>("iceDispersion").defaulted(),
       json::field<&R::iceLightAngle>("iceLightAngle").defaulted(),
       json::field<&R::iceSpecular>("iceSpecular").defaulted(), json::field<&R::iceAmbient>("iceAmbient").defaulted(),
       json::field<&R::iceTint>("iceTint").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<CrackedIceParameters, json::JsonError> cracked_ice_parameters_from_value(const json::Value& parameters) {
  return json::from_value<CrackedIceParameters>(parameters);
}

}  // namespace qv::effects
