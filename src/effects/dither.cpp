/*
 * Ties the members of DitherParameters to their JSON keys and reads a record from a JSON value.
 * Nothing is interpreted at this stage: mode names stay texts and numbers are not brought into
 * range, so the code that uses a record has to settle both. build_dither_gpu, for one, holds gamma
 * to 0.05..5 and strength to 0..1 itself.
 */
#include "effects/dither.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer serves to pick the overload for this record type. It has no name and is not read, so
// a null pointer of the right type will do.
const json::RecordDesc& record_desc(const DitherParameters*) {
  using R = DitherParameters;
  // Each entry pairs a member with the key it is stored under, and the two are spelt alike. The
  // key is a separate string, so renaming a member leaves stored records readable as long as its
  // string stays the same. A new member has to be listed here to be part of the record, and every
  // present entry is marked defaulted. The seed, levels and paletteCount entries go through
  // json::lenient, the rest through json::field.
  static const json::RecordDesc d = json::record<R>(
      "DitherParameters", {json::field<&R::method>("method").defaulted(),
                           json::field<&R::pattern>("pattern").defaulted(),
                           json::field<&R::kernel>("kernel").defaulted(),
                           json::field<&R::serpentine>("serpentine").defaulted(),
                           json::lenient<&R::seed>("seed").defaulted(),
                           json::field<&R::quantMode>("quantMode").defaulted(),
                           json::lenient<&R::levels>("levels").defaulted(),
                           json::field<&R::channels>("channels").defaulted(),
                           json::field<&R::palette>("palette").defaulted(),
                           json::field<&R::stops>("stops").defaulted(),
                           json::lenient<&R::paletteCount>("paletteCount").defaulted(),
                           json::field<&R::distanceMode>("distanceMode").defaulted(),
                           json::field<&R::paletteCycle>("paletteCycle").defaulted(),
                           json::field<&R::paletteBandMode>("paletteBandMode").defaulted(),
                           json::field<&R::strength>("strength").defaulted(),
                           json::field<&R::luminanceThreshold>("luminanceThreshold").defaulted(),
                           json::field<&R::gamma>("gamma").defaulted(),
                           json::field<&R::dotSize>("dotSize").defaulted(),
                           json::field<&R::dotSizeUnit>("dotSizeUnit").defaulted(),
                           json::field<&R::densityMode>("densityMode").defaulted(),
                           json::field<&R::scaleMode>("scaleMode").defaulted(),
                           json::field<&R::dpi>("dpi").defaulted(),
                           json::field<&R::fieldPattern>("fieldPattern").defaulted(),
                           json::field<&R::fieldScale>("fieldScale").defaulted(),
                           json::field<&R::fieldScaleUnit>("fieldScaleUnit").defaulted(),
                           json::field<&R::fieldAngle>("fieldAngle").defaulted(),
                           json::field<&R::fieldIntensity>("fieldIntensity").defaulted(),
                           json::field<&R::fieldPhase>("fieldPhase").defaulted(),
                           json::field<&R::fieldWarpSource>("fieldWarpSource").defaulted(),
                           json::field<&R::fieldWarpAmount>("fieldWarpAmount").defaulted(),
                           json::field<&R::fieldBlendMode>("fieldBlendMode").defaulted(),
                           json::field<&R::fieldSecondaryPattern>("fieldSecondaryPattern").defaulted(),
                           json::field<&R::fieldSecondaryScale>("fieldSecondaryScale").defaulted(),
                           json::field<&R::fieldSecondaryScaleUnit>("fieldSecondaryScaleUnit").defaulted(),
                           json::field<&R::fieldSecondaryAngle>("fieldSecondaryAngle").defaulted(),
                           json::field<&R::fieldSecondaryIntensity>("fieldSecondaryIntensity").defaulted(),
                           json::field<&R::fieldSecondaryPhase>("fieldSecondaryPhase").defaulted(),
                           json::field<&R::diffuseAngle>("diffuseAngle").defaulted(),
                           json::field<&R::contrast>("contrast").defaulted(),
                           json::field<&R::attenuation>("attenuation").defaulted(),
                           json::field<&R::waveAmplitude>("waveAmplitude").defaulted(),
                           json::field<&R::waveCycles>("waveCycles").defaulted(),
                           json::field<&R::baseKernel>("baseKernel").defaulted(),
                           json::field<&R::bleed>("bleed").defaulted(),
                           json::field<&R::smoothing>("smoothing").defaulted(),
                           json::field<&R::contrastAware>("contrastAware").defaulted()});
  return d;
}

// A failure comes back as the JsonError from json::from_value, unaltered. Success does not mean
// that the texts name anything known: an unsupported method passes through here and is turned down
// later, as build_dither_gpu does for anything but "none", "ordered", "random" and "procedural".
Result<DitherParameters, json::JsonError> dither_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DitherParameters>(parameters);
}

}  // namespace qv::effects
