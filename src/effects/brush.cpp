/*
 * Maps the brush record to its JSON keys and reads it from a value, the stroke list included.
 */
#include "effects/brush.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is a type tag and is never read; the descriptor it leads to lives until the program
// ends.
const json::RecordDesc& record_desc(const BrushParameters*) {
  using R = BrushParameters;
  // The strokes come first and are a list of records, while the other entries are single values.
  // The colour stays text at this stage, so a malformed one is not noticed here.
  static const json::RecordDesc d =
      json::record<R>("BrushParameters", {json::field<&R::strokes>("strokes").defaulted(),
                                          json::field<&R::defaultSize>("defaultSize").defaulted(),
                                          json::field<&R::defaultSizeUnit>("defaultSizeUnit").defaulted(),
                                          json::field<&R::defaultHardness>("defaultHardness").defaulted(),
                                          json::field<&R::defaultColor>("defaultColor").defaulted(),
                                          json::field<&R::defaultOpacity>("defaultOpacity").defaulted(),
                                          json::field<&R::defaultShape>("defaultShape").defaulted(),
                                          json::field<&R::defaultMode>("defaultMode").defaulted()});
  return d;
}

Result<BrushParameters, json::JsonError> brush_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BrushParameters>(parameters);
}

}  // namespace qv::effects
