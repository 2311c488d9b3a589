/*
 * Describes one wide, flat record of screen settings to the JSON reader and reads a parameter
 * value into it. Tube, signal, tape and panel keys all sit side by side in the same list, and
 * effectType is just another entry: it does not narrow which keys are described. The description
 * is built once and shared, and the reading function hands the value to the generic reader and
 * returns its answer unchanged. Choosing which settings matter is therefore left to the code that
 * uses the record.
 */
#include "effects/screens.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer serves only to pick this overload by type; it has no name and is never read. The
// function returns a reference to a static local, so repeated calls give the same object and
// callers can hold on to it without owning it.
const json::RecordDesc& record_desc(const ScreensParameters*) {
  using R = ScreensParameters;
  // The language guarantees a single initialisation even when several threads make the first call
  // together. Each entry pairs a member pointer with a key string. Renaming a member breaks the
  // build here, but changing the string compiles and silently alters which JSON key is read, so
  // saved parameters would no longer match. Ten lengths are followed directly by their own unit
  // key, such as maskPitch and maskPitchUnit; keep both when adding or removing one. Other sizes,
  // such as cornerRadius and beamWidth, have no unit key. Only seed uses lenient, and all entries
  // are marked defaulted.
  static const json::RecordDesc d =
      json::record<R>("ScreensParameters", {json::field<&R::effectType>("effectType").defaulted(),
                                            json::field<&R::intensity>("intensity").defaulted(),
                                            json::lenient<&R::seed>("seed").defaulted(),
                                            json::field<&R::curvature>("curvature").defaulted(),
                                            json::field<&R::cornerRadius>("cornerRadius").defaulted(),
                                            json::field<&R::overscan>("overscan").defaulted(),
                                            json::field<&R::centerX>("centerX").defaulted(),
                                            json::field<&R::centerY>("centerY").defaulted(),
                                            json::field<&R::vignette>("vignette").defaulted(),
                                            json::field<&R::convergence>("convergence").defaulted(),
                                            json::field<&R::convergenceUnit>("convergenceUnit").defaulted(),
                                            json::field<&R::scanlineIntensity>("scanlineIntensity").defaulted(),
                                            json::field<&R::beamWidth>("beamWidth").defaulted(),
                                            json::field<&R::maskType>("maskType").defaulted(),
                                            json::field<&R::maskPitch>("maskPitch").defaulted(),
                                            json::field<&R::maskPitchUnit>("maskPitchUnit").defaulted(),
                                            json::field<&R::maskStrength>("maskStrength").defaulted(),
                                            json::field<&R::maskMoireDepth>("maskMoireDepth").defaulted(),
                                            json::field<&R::maskMoirePitch>("maskMoirePitch").defaulted(),
                                            json::field<&R::maskMoirePitchUnit>("maskMoirePitchUnit").defaulted(),
                                            json::field<&R::maskMoireAngle>("maskMoireAngle").defaulted(),
                                            json::field<&R::chromaMoireStrength>("chromaMoireStrength").defaulted(),
                                            json::field<&R::chromaMoireSize>("chromaMoireSize").defaulted(),
                                            json::field<&R::chromaMoireSizeUnit>("chromaMoireSizeUnit").defaulted(),
                                            json::field<&R::chromaMoireAngle>("chromaMoireAngle").defaulted(),
                                            json::field<&R::chromaMoireHighlights>("chromaMoireHighlights").defaulted(),
                                            json::field<&R::chromaMoireSaturation>("chromaMoireSaturation").defaulted(),
                                            json::field<&R::scanlineDirection>("scanlineDirection").defaulted(),
                                            json::field<&R::scanlineSpacing>("scanlineSpacing").defaulted(),
                                            json::field<&R::scanlineSpacingUnit>("scanlineSpacingUnit").defaulted(),
                                            json::field<&R::bloom>("bloom").defaulted(),
                                            json::field<&R::bloomRadius>("bloomRadius").defaulted(),
                                            json::field<&R::bloomRadiusUnit>("bloomRadiusUnit").defaulted(),
                                            json::field<&R::bloomThreshold>("bloomThreshold").defaulted(),
                                            json::field<&R::bloomSoftKnee>("bloomSoftKnee").defaulted(),
                                            json::field<&R::bloomSaturation>("bloomSaturation").defaulted(),
                                            json::field<&R::bloomTint>("bloomTint").defaulted(),
                                            json::field<&R::persistence>("persistence").defaulted(),
                                            json::field<&R::glare>("glare").defaulted(),
                                            json::field<&R::compositeBleed>("compositeBleed").defaulted(),
                                            json::field<&R::dotCrawl>("dotCrawl").defaulted(),
                                            json::field<&R::chromaCrosstalk>("chromaCrosstalk").defaulted(),
                                            json::field<&R::ringing>("ringing").defaulted(),
                                            json::field<&R::ghosting>("ghosting").defaulted(),
                                            json::field<&R::ghostDelay>("ghostDelay").defaulted(),
                                            json::field<&R::ghostDelayUnit>("ghostDelayUnit").defaulted(),
                                            json::field<&R::signalNoise>("signalNoise").defaulted(),
                                            json::field<&R::trackingError>("trackingError").defaulted(),
                                            json::field<&R::wobble>("wobble").defaulted(),
                                            json::field<&R::headSwitching>("headSwitching").defaulted(),
                                            json::field<&R::headSwitchHeight>("headSwitchHeight").defaulted(),
                                            json::field<&R::headSwitchHeightUnit>("headSwitchHeightUnit").defaulted(),
                                            json::field<&R::tapeNoise>("tapeNoise").defaulted(),
                                            json::field<&R::dropouts>("dropouts").defaulted(),
                                            json::field<&R::tapePhase>("tapePhase").defaulted(),
                                            json::field<&R::dropoutPhase>("dropoutPhase").defaulted(),
                                            json::field<&R::chromaDelay>("chromaDelay").defaulted(),
                                            json::field<&R::chromaDelayUnit>("chromaDelayUnit").defaulted(),
                                            json::field<&R::generationLoss>("generationLoss").defaulted(),
                                            json::field<&R::panelType>("panelType").defaulted(),
                                            json::field<&R::pixelPitch>("pixelPitch").defaulted(),
                                            json::field<&R::pixelPitchUnit>("pixelPitchUnit").defaulted(),
                                            json::field<&R::emitterShape>("emitterShape").defaulted(),
                                            json::field<&R::cellGap>("cellGap").defaulted(),
                                            json::field<&R::backlightBleed>("backlightBleed").defaulted(),
                                            json::field<&R::responseGhosting>("responseGhosting").defaulted()});
  // Returned by reference, which spares each read a copy of this long list.
  return d;
}

// Errors are returned, not thrown away or replaced by a default record, so the caller must test
// the result first. A successful read says nothing about sense: no check here ties maskType or
// panelType to effectType, limits a strength to a range, or looks at whether a unit's text is a
// known one.
Result<ScreensParameters, json::JsonError> screens_parameters_from_value(const json::Value& parameters) {
  // The template argument names the record type explicitly, because the JSON value alone does not
  // say which record it is meant to fill.
  return json::from_value<ScreensParameters>(parameters);
}

}  // namespace qv::effects
