/*
 * Ties the paper rip parameters to their JSON keys and reads them from a JSON value. The key table
 * is kept in one record description, while the reader passes the value to the generic
 * `json::from_value` and picks out no keys itself.
 */
#include "effects/paper_rip.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The unnamed pointer is never read; its type alone selects this overload, so a null pointer will
// do.
const json::RecordDesc& record_desc(const PaperRipParameters*) {
  using R = PaperRipParameters;
  // Built on the first call and shared by later ones. Initialisation of a local static is
  // thread-safe, and the returned reference stays valid until static destruction at exit. The
  // quoted keys are separate from the member names, so renaming a member leaves the JSON key as it
  // was, while editing a string changes which key is used. `seed` is the one entry made with
  // `json::lenient`; keep that when reordering or extending the list.
  static const json::RecordDesc d =
      json::record<R>("PaperRipParameters", {json::field<&R::position>("position").defaulted(),
                                             json::field<&R::angle>("angle").defaulted(),
                                             json::field<&R::jaggedness>("jaggedness").defaulted(),
                                             json::field<&R::jaggednessUnit>("jaggednessUnit").defaulted(),
                                             json::field<&R::frequency>("frequency").defaulted(),
                                             json::field<&R::microJitter>("microJitter").defaulted(),
                                             json::field<&R::microJitterUnit>("microJitterUnit").defaulted(),
                                             json::field<&R::fiberWidth>("fiberWidth").defaulted(),
                                             json::field<&R::fiberWidthUnit>("fiberWidthUnit").defaulted(),
                                             json::field<&R::fiberDensity>("fiberDensity").defaulted(),
                                             json::field<&R::fiberFreq>("fiberFreq").defaulted(),
                                             json::field<&R::fiberColor>("fiberColor").defaulted(),
                                             json::field<&R::edgeDarkenStrength>("edgeDarkenStrength").defaulted(),
                                             json::field<&R::edgeDarkenWidth>("edgeDarkenWidth").defaulted(),
                                             json::field<&R::edgeDarkenWidthUnit>("edgeDarkenWidthUnit").defaulted(),
                                             json::field<&R::foldRelief>("foldRelief").defaulted(),
                                             json::field<&R::foldLightAngle>("foldLightAngle").defaulted(),
                                             json::field<&R::foldSpecular>("foldSpecular").defaulted(),
                                             json::field<&R::backingColor>("backingColor").defaulted(),
                                             json::field<&R::keepSide>("keepSide").defaulted(),
                                             json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

// Adds no checks of its own: the record or the `JsonError` goes back to the caller unchanged.
Result<PaperRipParameters, json::JsonError> paper_rip_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PaperRipParameters>(parameters);
}

}  // namespace qv::effects
