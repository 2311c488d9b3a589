/*
 * Describes the chroma crush record to the JSON layer and decodes it from a parsed value, leaving
 * lengths and their units uncombined.
 */
#include "effects/chroma_crush.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The unnamed pointer serves only to select the overload by type. The static is built once, so the
// returned reference stays valid for later calls.
const json::RecordDesc& record_desc(const ChromaCrushParameters*) {
  using R = ChromaCrushParameters;
  static const json::RecordDesc d =
      json::record<R>("ChromaCrushParameters", {json::field<&R::chromaBlock>("chromaBlock").defaulted(),
                                                json::field<&R::chromaBlockUnit>("chromaBlockUnit").defaulted(),
                                                json::field<&R::chromaShift>("chromaShift").defaulted(),
                                                json::field<&R::chromaShiftUnit>("chromaShiftUnit").defaulted()});
  return d;
}

Result<ChromaCrushParameters, json::JsonError> chroma_crush_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ChromaCrushParameters>(parameters);
}

}  // namespace qv::effects
