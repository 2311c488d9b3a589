/*
 * Describes the modulation parameters to the JSON layer and reads them from a JSON value. Four
 * word lists cover the enums and one table ties each JSON key to a struct member; the reader at
 * the end passes the value and the type to json::from_value and hands back its result or error.
 * The descriptions hold no per-record state: each is built once and then shared by every call.
 */
#include "effects/modulation.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer parameter has no name and is never read; its type alone picks this overload. The
// static is built on the first call, which C++ makes thread-safe, so the returned reference stays
// valid afterwards.
const json::EnumDesc& enum_desc(const ModulationCarrierShape*) {
  // Only words are passed, no enumerator values, so a word's place in the list is what can tie it
  // to an enumerator. Reordering or inserting words needs the same change in the enum.
  static const json::EnumDesc d = json::make_enum("ModulationCarrierShape", {"lines", "pixels", "segments"});
  return d;
}

const json::EnumDesc& enum_desc(const ModulationBroadcastMode*) {
  static const json::EnumDesc d = json::make_enum("ModulationBroadcastMode", {"linear", "radial"});
  return d;
}

const json::EnumDesc& enum_desc(const ModulationColorMode*) {
  static const json::EnumDesc d = json::make_enum("ModulationColorMode", {"duotone", "gradientPalette"});
  return d;
}

const json::EnumDesc& enum_desc(const ModulationColorSource*) {
  static const json::EnumDesc d = json::make_enum("ModulationColorSource", {"luma", "lineMask", "scan", "carrier"});
  return d;
}

// A member reaches the JSON side only through an entry here, so a new parameter needs a line in
// this table as well as in the struct.
const json::RecordDesc& record_desc(const ModulationParameters*) {
  using R = ModulationParameters;
  // phaseScale is the one entry with a second key, animationSpeed.
  static const json::RecordDesc d = json::record<R>(
      "ModulationParameters", {json::field<&R::lineCount>("lineCount").defaulted(),
                               json::field<&R::lineDensity>("lineDensity").defaulted(),
                               json::field<&R::warpStrength>("warpStrength").defaulted(),
                               json::field<&R::phase>("phase").defaulted(),
                               json::field<&R::phaseScale>("phaseScale").alt("animationSpeed").defaulted(),
                               json::field<&R::lineAngle>("lineAngle").defaulted(),
                               json::field<&R::scanDirection>("scanDirection").defaulted(),
                               json::field<&R::lineSharpness>("lineSharpness").defaulted(),
                               json::field<&R::carrierShape>("carrierShape").defaulted(),
                               json::field<&R::broadcastMode>("broadcastMode").defaulted(),
                               json::field<&R::centerX>("centerX").defaulted(),
                               json::field<&R::centerY>("centerY").defaulted(),
                               json::field<&R::pixelsPerLine>("pixelsPerLine").defaulted(),
                               json::field<&R::pixelSize>("pixelSize").defaulted(),
                               json::field<&R::pixelSizeUnit>("pixelSizeUnit").defaulted(),
                               json::field<&R::lumaFloor>("lumaFloor").defaulted(),
                               json::field<&R::maskToAlpha>("maskToAlpha").defaulted(),
                               json::field<&R::colorMode>("colorMode").defaulted(),
                               json::field<&R::palette>("palette").defaulted(),
                               json::field<&R::stops>("stops").defaulted(),
                               json::field<&R::colorSource>("colorSource").defaulted(),
                               json::field<&R::lineColor>("lineColor").defaulted(),
                               json::field<&R::backgroundColor>("backgroundColor").defaulted(),
                               json::field<&R::colorPhase>("colorPhase").defaulted(),
                               json::field<&R::colorScale>("colorScale").defaulted(),
                               json::field<&R::colorContrast>("colorContrast").defaulted(),
                               json::field<&R::rgbChromaOffset>("rgbChromaOffset").defaulted()});
  return d;
}

Result<ModulationParameters, json::JsonError> modulation_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ModulationParameters>(parameters);
}

}  // namespace qv::effects
