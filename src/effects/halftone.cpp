/*
 * Reads the halftone record from JSON: one static table pairs each key with a member, and the
 * reader hands the value to the generic JSON conversion, which works from that table. The screen,
 * the four ink plates and the print simulation all share this single flat record.
 */
#include "effects/halftone.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer only selects the overload for this record type and is never read, so it need not
// point at an object.
const json::RecordDesc& record_desc(const HalftoneParameters*) {
  using R = HalftoneParameters;
  // Built once, on the first call, with the initialisation guarded by the language when threads
  // race for it. Keys and members are paired by hand: crossing two members of one type, such as a
  // plate's X and Y offsets, still compiles and silently fills the wrong one. `printSeed` is the
  // one field read leniently.
  static const json::RecordDesc d = json::record<R>(
      "HalftoneParameters", {json::field<&R::pattern>("pattern").defaulted(),
                             json::field<&R::angle>("angle").defaulted(),
                             json::field<&R::dotSize>("dotSize").defaulted(),
                             json::field<&R::dotSizeUnit>("dotSizeUnit").defaulted(),
                             json::field<&R::threshold>("threshold").defaulted(),
                             json::field<&R::printColorMode>("printColorMode").defaulted(),
                             json::field<&R::printInkColor>("printInkColor").defaulted(),
                             json::field<&R::printPaperColor>("printPaperColor").defaulted(),
                             json::field<&R::registrationMarks>("registrationMarks").defaulted(),
                             json::field<&R::cyanAngle>("cyanAngle").defaulted(),
                             json::field<&R::magentaAngle>("magentaAngle").defaulted(),
                             json::field<&R::yellowAngle>("yellowAngle").defaulted(),
                             json::field<&R::blackAngle>("blackAngle").defaulted(),
                             json::field<&R::cyanOffsetX>("cyanOffsetX").defaulted(),
                             json::field<&R::cyanOffsetY>("cyanOffsetY").defaulted(),
                             json::field<&R::magentaOffsetX>("magentaOffsetX").defaulted(),
                             json::field<&R::magentaOffsetY>("magentaOffsetY").defaulted(),
                             json::field<&R::yellowOffsetX>("yellowOffsetX").defaulted(),
                             json::field<&R::yellowOffsetY>("yellowOffsetY").defaulted(),
                             json::field<&R::blackOffsetX>("blackOffsetX").defaulted(),
                             json::field<&R::blackOffsetY>("blackOffsetY").defaulted(),
                             json::field<&R::dotGain>("dotGain").defaulted(),
                             json::field<&R::printBlackGeneration>("printBlackGeneration").defaulted(),
                             json::field<&R::printInkLimit>("printInkLimit").defaulted(),
                             json::field<&R::printPlateCurve>("printPlateCurve").defaulted(),
                             json::field<&R::printTrapping>("printTrapping").defaulted(),
                             json::field<&R::printOverprint>("printOverprint").defaulted(),
                             json::field<&R::printPaperAbsorption>("printPaperAbsorption").defaulted(),
                             json::field<&R::printRegistrationDrift>("printRegistrationDrift").defaulted(),
                             json::lenient<&R::printSeed>("printSeed").defaulted()});
  // The reference stays valid for later calls, as the table is a function static.
  return d;
}

// A failed conversion comes back as the error of the result, without a partly filled record.
Result<HalftoneParameters, json::JsonError> halftone_parameters_from_value(const json::Value& parameters) {
  return json::from_value<HalftoneParameters>(parameters);
}

}  // namespace qv::effects
