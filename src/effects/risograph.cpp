/*
 * Lists the risograph record's JSON keys with the members they fill, and reads a parameter value
 * into that record. The description is made once and shared by later calls; the reading function
 * adds no checks of its own on ranges or on how keys combine.
 */
#include "effects/risograph.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Selected by the pointer's type alone, since the argument has no name and is not read. The
// reference it returns points at a static object, so callers may keep it.
const json::RecordDesc& record_desc(const RisographParameters*) {
  using R = RisographParameters;
  // Three entries, colorCount, registrationSeed and printSeed, use lenient where the others use
  // field. Keep that difference when reordering or copying lines, since it selects another
  // descriptor for the key. A member added to the struct has no key until it gets an entry here.
  static const json::RecordDesc d = json::record<R>(
      "RisographParameters", {json::lenient<&R::colorCount>("colorCount").defaulted(),
                              json::field<&R::misregistration>("misregistration").defaulted(),
                              json::field<&R::misregistrationUnit>("misregistrationUnit").defaulted(),
                              json::field<&R::misregistrationDirection>("misregistrationDirection").defaulted(),
                              json::field<&R::halftone>("halftone").defaulted(),
                              json::field<&R::dotSize>("dotSize").defaulted(),
                              json::field<&R::dotSizeUnit>("dotSizeUnit").defaulted(),
                              json::field<&R::risoInk1Angle>("risoInk1Angle").defaulted(),
                              json::field<&R::risoInk2Angle>("risoInk2Angle").defaulted(),
                              json::field<&R::risoInk3Angle>("risoInk3Angle").defaulted(),
                              json::field<&R::risoInk4Angle>("risoInk4Angle").defaulted(),
                              json::field<&R::paperGrain>("paperGrain").defaulted(),
                              json::field<&R::saturation>("saturation").defaulted(),
                              json::field<&R::risoInkDensity>("risoInkDensity").defaulted(),
                              json::field<&R::risoInkSpread>("risoInkSpread").defaulted(),
                              json::field<&R::risoInkTexture>("risoInkTexture").defaulted(),
                              json::field<&R::palette>("palette").defaulted(),
                              json::field<&R::stops>("stops").defaulted(),
                              json::field<&R::paperColor>("paperColor").defaulted(),
                              json::field<&R::registrationChaos>("registrationChaos").defaulted(),
                              json::lenient<&R::registrationSeed>("registrationSeed").defaulted(),
                              json::field<&R::registrationPhase>("registrationPhase").defaulted(),
                              json::field<&R::printBlackGeneration>("printBlackGeneration").defaulted(),
                              json::field<&R::printInkLimit>("printInkLimit").defaulted(),
                              json::field<&R::printPlateCurve>("printPlateCurve").defaulted(),
                              json::field<&R::printTrapping>("printTrapping").defaulted(),
                              json::field<&R::printOverprint>("printOverprint").defaulted(),
                              json::field<&R::printPaperAbsorption>("printPaperAbsorption").defaulted(),
                              json::field<&R::printRegistrationDrift>("printRegistrationDrift").defaulted(),
                              json::lenient<&R::printSeed>("printSeed").defaulted()});
  return d;
}

// Inks, palette and stops are passed on as read: nothing here compares colorCount with the number
// of colours given, so code that uses the record cannot assume they agree.
Result<RisographParameters, json::JsonError> risograph_parameters_from_value(const json::Value& parameters) {
  return json::from_value<RisographParameters>(parameters);
}

}  // namespace qv::effects
