/*
 * Reads the texture displacement settings from a JSON value, or returns the JSON error. One
 * descriptor, built on first use, pairs the keys with the members of a single flat record, and the
 * generic reader fills the record from it. The settings of the different displacement looks, such
 * as glass, drops and fracture, sit side by side in that record, and nothing here picks among them
 * by mode.
 */
#include "effects/texture_displacement.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TextureDisplacementParameters*) {
  using R = TextureDisplacementParameters;
  // A new setting needs both a struct member and an entry here, and the key text is what the JSON
  // must contain, whatever the member is called. procSeed is the one entry made with lenient.
  // strength and smoothing each have a unit in an entry of its own, so code that uses the number
  // has to read the unit too.
  static const json::RecordDesc d = json::record<R>(
      "TextureDisplacementParameters", {json::field<&R::mapSource>("mapSource").defaulted(),
                                        json::field<&R::assetId>("assetId").defaulted(),
                                        json::field<&R::displaceMode>("displaceMode").defaulted(),
                                        json::field<&R::strength>("strength").defaulted(),
                                        json::field<&R::strengthUnit>("strengthUnit").defaulted(),
                                        json::field<&R::angle>("angle").defaulted(),
                                        json::field<&R::procScale>("procScale").defaulted(),
                                        json::lenient<&R::procSeed>("procSeed").defaulted(),
                                        json::field<&R::formType>("formType").defaulted(),
                                        json::field<&R::formRotation>("formRotation").defaulted(),
                                        json::field<&R::formShift>("formShift").defaulted(),
                                        json::field<&R::liquidity>("liquidity").defaulted(),
                                        json::field<&R::flow>("flow").defaulted(),
                                        json::field<&R::flowDepth>("flowDepth").defaulted(),
                                        json::field<&R::smoothing>("smoothing").defaulted(),
                                        json::field<&R::smoothingUnit>("smoothingUnit").defaulted(),
                                        json::field<&R::boundary>("boundary").defaulted(),
                                        json::field<&R::channel>("channel").defaulted(),
                                        json::field<&R::glassRoughness>("glassRoughness").defaulted(),
                                        json::field<&R::glassDispersion>("glassDispersion").defaulted(),
                                        json::field<&R::glassSpecular>("glassSpecular").defaulted(),
                                        json::field<&R::glassFresnel>("glassFresnel").defaulted(),
                                        json::field<&R::glassAmbient>("glassAmbient").defaulted(),
                                        json::field<&R::glassLightAngle>("glassLightAngle").defaulted(),
                                        json::field<&R::dropDensity>("dropDensity").defaulted(),
                                        json::field<&R::fractureCrackWidth>("fractureCrackWidth").defaulted(),
                                        json::field<&R::fractureSpread>("fractureSpread").defaulted()});
  return d;
}

Result<TextureDisplacementParameters, json::JsonError> texture_displacement_parameters_from_value(
    const json::Value& parameters) {
  // Members are not checked against each other here: a mapSource and an assetId that do not fit
  // together are not noticed at this point, so that check belongs to the code that uses them.
  return json::from_value<TextureDisplacementParameters>(parameters);
}

}  // namespace qv::effects
