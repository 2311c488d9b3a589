/*
 * Reads the cross-hatching record from JSON through a table of keys and members that is built on
 * first use. The conversion either yields a whole record or passes the JsonError to the caller,
 * and the drawing choices it carries are not interpreted here.
 */
#include "effects/cross_hatching.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const CrossHatchingParameters*) {
  using R = CrossHatchingParameters;
  // Line spacing and line thickness travel with their own unit keys, unconverted. The layer count
  // is the one lenient entry. Changing a key string changes which JSON is accepted, whereas
  // renaming a member does not.
  static const json::RecordDesc d = json::record<R>(
      "CrossHatchingParameters",
      {json::field<&R::style>("style").defaulted(), json::lenient<&R::layerCount>("layerCount").defaulted(),
       json::field<&R::lineSpacing>("lineSpacing").defaulted(),
       json::field<&R::lineSpacingUnit>("lineSpacingUnit").defaulted(),
       json::field<&R::lineThickness>("lineThickness").defaulted(),
       json::field<&R::lineThicknessUnit>("lineThicknessUnit").defaulted(),
       json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::hatchInkDensity>("hatchInkDensity").defaulted(),
       json::field<&R::hatchOverprint>("hatchOverprint").defaulted(),
       json::field<&R::hatchLineRoughness>("hatchLineRoughness").defaulted(),
       json::field<&R::hatchEdgeBoost>("hatchEdgeBoost").defaulted(),
       json::field<&R::background>("background").defaulted(), json::field<&R::customAngles>("customAngles").defaulted(),
       json::field<&R::printColorMode>("printColorMode").defaulted(),
       json::field<&R::printInkColor>("printInkColor").defaulted(),
       json::field<&R::printPaperColor>("printPaperColor").defaulted()});
  return d;
}

Result<CrossHatchingParameters, json::JsonError> cross_hatching_parameters_from_value(const json::Value& parameters) {
  return json::from_value<CrossHatchingParameters>(parameters);
}

}  // namespace qv::effects
