/*
 * Describes the watercolour record as a table of eleven keys and field pointers, and reads a JSON
 * value into the struct through json::from_value. Values pass as given: the bleed length and its
 * unit stay two separate fields, and no range is applied at this point.
 */
#include "effects/watercolor.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer only picks the overload for this struct; it has no name and is not read, so a null
// one will do.
const json::RecordDesc& record_desc(const WatercolorParameters*) {
  using R = WatercolorParameters;
  // watercolorSteps, the one integer of the record, goes through json::lenient and the others
  // through json::field. With no lower bound on reading, a 0 comes through as 0.
  static const json::RecordDesc d = json::record<R>(
      "WatercolorParameters", {json::field<&R::watercolorPower>("watercolorPower").defaulted(),
                               json::lenient<&R::watercolorSteps>("watercolorSteps").defaulted(),
                               json::field<&R::watercolorBleed>("watercolorBleed").defaulted(),
                               json::field<&R::watercolorBleedUnit>("watercolorBleedUnit").defaulted(),
                               json::field<&R::watercolorEdgeStrength>("watercolorEdgeStrength").defaulted(),
                               json::field<&R::watercolorBrightness>("watercolorBrightness").defaulted(),
                               json::field<&R::watercolorPaperGrain>("watercolorPaperGrain").defaulted(),
                               json::field<&R::watercolorGranulation>("watercolorGranulation").defaulted(),
                               json::field<&R::watercolorPigmentPooling>("watercolorPigmentPooling").defaulted(),
                               json::field<&R::watercolorWetEdge>("watercolorWetEdge").defaulted(),
                               json::field<&R::watercolorBloom>("watercolorBloom").defaulted()});
  return d;
}

Result<WatercolorParameters, json::JsonError> watercolor_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WatercolorParameters>(parameters);
}

}  // namespace qv::effects
