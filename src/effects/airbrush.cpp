/*
 * Binds the airbrush record to its JSON keys. One descriptor lists the members with their key
 * names, and both the reader and the key lookup work from the record type it describes, so a key
 * added there must fit the struct and the position rule in the header.
 */
#include "effects/airbrush.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer parameter is unnamed and never read: its type alone picks this overload among the
// records' descriptors, so a null pointer serves.
const json::RecordDesc& record_desc(const AirbrushParameters*) {
  using R = AirbrushParameters;
  // Built on the first call and shared by later ones, with initialisation that C++ makes
  // thread-safe. The list order is the position order: airbrushSmoothness is 0, airbrushGlow is 8
  // and airbrushSeed is 17, so inserting or moving an entry shifts the indices after it.
  static const json::RecordDesc d = json::record<R>(
      "AirbrushParameters", {json::field<&R::airbrushSmoothness>("airbrushSmoothness").defaulted(),
                             json::field<&R::airbrushRadius>("airbrushRadius").defaulted(),
                             json::field<&R::airbrushRadiusUnit>("airbrushRadiusUnit").defaulted(),
                             json::field<&R::airbrushDetail>("airbrushDetail").defaulted(),
                             json::field<&R::airbrushDetailMaskFade>("airbrushDetailMaskFade").defaulted(),
                             json::field<&R::airbrushDetailFidelity>("airbrushDetailFidelity").defaulted(),
                             json::field<&R::airbrushClarity>("airbrushClarity").defaulted(),
                             json::field<&R::airbrushEdgeHighlights>("airbrushEdgeHighlights").defaulted(),
                             json::field<&R::airbrushGlow>("airbrushGlow").defaulted(),
                             json::field<&R::airbrushGlowThreshold>("airbrushGlowThreshold").defaulted(),
                             json::field<&R::airbrushGlowSoftKnee>("airbrushGlowSoftKnee").defaulted(),
                             json::field<&R::airbrushGlowRadius>("airbrushGlowRadius").defaulted(),
                             json::field<&R::airbrushGlowRadiusUnit>("airbrushGlowRadiusUnit").defaulted(),
                             json::field<&R::airbrushGlowCloudNoise>("airbrushGlowCloudNoise").defaulted(),
                             json::field<&R::airbrushGlowTint>("airbrushGlowTint").defaulted(),
                             json::field<&R::airbrushSpray>("airbrushSpray").defaulted(),
                             json::field<&R::airbrushSaturation>("airbrushSaturation").defaulted(),
                             json::lenient<&R::airbrushSeed>("airbrushSeed").defaulted()});
  return d;
}

Result<AirbrushParameters, json::JsonError> airbrush_parameters_from_value(const json::Value& parameters) {
  return json::from_value<AirbrushParameters>(parameters);
}

// With 18 entries in the descriptor, the value 18 for an unknown key is one past the last index,
// so callers must test for it before indexing.
std::size_t identify_airbrush_field(std::string_view key) { return document::field_index<AirbrushParameters>(key); }

}  // namespace qv::effects
