/*
 * Binds the optics parameter record to its JSON keys and reads it from a JSON value. The
 * description lists the struct's members with one key each, and optics_parameters_from_value
 * relies on that list through json::from_value. Nothing is interpreted here: units, colours and
 * mode words stay as text, and numbers are not brought into range, so code that uses the record
 * has to do both.
 */
#include "effects/surface/optics.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Overload chosen by the pointer's type; the pointer itself is unnamed and unused, so a null one
// of the right type is enough. The list is built on the first call and shared by later ones, which
// is why a reference can be returned.
const json::RecordDesc& record_desc(const OpticsParameters*) {
  using R = OpticsParameters;
  // Each entry ties a member to a key written out as a string, so renaming a member leaves the
  // JSON format alone, while editing the string changes which key is read. A member added to the
  // struct also needs an entry here to take part. The four unsigned integer members (ghostCount,
  // starburstRays, apertureBlades and scales) go through json::lenient, the others through
  // json::field. All are marked defaulted.
  static const json::RecordDesc d =
      json::record<R>("OpticsParameters", {json::field<&R::submode>("submode").defaulted(),
                                           json::field<&R::intensity>("intensity").defaulted(),
                                           json::field<&R::threshold>("threshold").defaulted(),
                                           json::field<&R::falloff>("falloff").defaulted(),
                                           json::field<&R::streakLength>("streakLength").defaulted(),
                                           json::field<&R::streakLengthUnit>("streakLengthUnit").defaulted(),
                                           json::field<&R::tint>("tint").defaulted(),
                                           json::field<&R::radius>("radius").defaulted(),
                                           json::field<&R::radiusUnit>("radiusUnit").defaulted(),
                                           json::field<&R::color>("color").defaulted(),
                                           json::field<&R::softness>("softness").defaulted(),
                                           json::field<&R::anchorX>("anchorX").defaulted(),
                                           json::field<&R::anchorY>("anchorY").defaulted(),
                                           json::lenient<&R::ghostCount>("ghostCount").defaulted(),
                                           json::field<&R::ghostSpacing>("ghostSpacing").defaulted(),
                                           json::field<&R::ghostSize>("ghostSize").defaulted(),
                                           json::lenient<&R::starburstRays>("starburstRays").defaulted(),
                                           json::field<&R::starburstLength>("starburstLength").defaulted(),
                                           json::field<&R::anchorToCentre>("anchorToCentre").defaulted(),
                                           json::field<&R::angle>("angle").defaulted(),
                                           json::field<&R::dispersion>("dispersion").defaulted(),
                                           json::field<&R::halo>("halo").defaulted(),
                                           json::field<&R::streak>("streak").defaulted(),
                                           json::field<&R::glow>("glow").defaulted(),
                                           json::lenient<&R::apertureBlades>("apertureBlades").defaulted(),
                                           json::lenient<&R::scales>("scales").defaulted(),
                                           json::field<&R::sourceMode>("sourceMode").defaulted(),
                                           json::field<&R::lensProfile>("lensProfile").defaulted(),
                                           json::field<&R::opticalCenterX>("opticalCenterX").defaulted(),
                                           json::field<&R::opticalCenterY>("opticalCenterY").defaulted(),
                                           json::field<&R::squeeze>("squeeze").defaulted(),
                                           json::field<&R::coating>("coating").defaulted(),
                                           json::field<&R::dirt>("dirt").defaulted(),
                                           json::field<&R::ghostDensity>("ghostDensity").defaulted(),
                                           json::field<&R::ghostFalloff>("ghostFalloff").defaulted(),
                                           json::field<&R::veilingGlare>("veilingGlare").defaulted(),
                                           json::field<&R::starburst>("starburst").defaulted()});
  return d;
}

// The template argument leads to the description above, so this function needs no knowledge of
// single fields. Failure comes back as a JsonError in the result, and a caller must check for it
// before using the record.
Result<OpticsParameters, json::JsonError> optics_parameters_from_value(const json::Value& parameters) {
  return json::from_value<OpticsParameters>(parameters);
}

}  // namespace qv::effects
