/*
 * Reads the pixel-art settings from JSON and draws the effect by handing the work to the dither.
 * The record is first translated into a full set of dither settings, some copied, two limited to a
 * range and the rest fixed, and the dither then does the drawing. No pixel is touched here, so a
 * change in the look comes either from that translation or from the dither itself.
 */
#include "effects/texture/pixel_art.hpp"

#include <algorithm>

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PixelArtParameters*) {
  using R = PixelArtParameters;
  static const json::RecordDesc d = json::record<R>(
      "PixelArtParameters",
      {json::field<&R::pixelSize>("pixelSize").defaulted(), json::field<&R::pixelSizeUnit>("pixelSizeUnit").defaulted(),
       json::field<&R::palette>("palette").defaulted(), json::field<&R::stops>("stops").defaulted(),
       json::lenient<&R::paletteCount>("paletteCount").defaulted(), json::field<&R::dither>("dither").defaulted(),
       json::field<&R::ditherPattern>("ditherPattern").defaulted(),
       json::field<&R::pixelDitherStrength>("pixelDitherStrength").defaulted(),
       json::field<&R::pixelGamma>("pixelGamma").defaulted(),
       json::field<&R::pixelDistanceMode>("pixelDistanceMode").defaulted(),
       json::field<&R::pixelPaletteBandMode>("pixelPaletteBandMode").defaulted(),
       json::field<&R::paletteCycle>("paletteCycle").defaulted()});
  return d;
}

Result<PixelArtParameters, json::JsonError> pixel_art_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PixelArtParameters>(parameters);
}

DitherParameters pixel_art_dither_parameters(const PixelArtParameters& p) {
  DitherParameters d;
  // These words are constants, so a pixel-art record cannot choose another method or quantisation;
  // only the pattern comes from it.
  d.method = "ordered";
  d.pattern = p.ditherPattern;
  d.kernel = "floyd_steinberg";
  d.quantMode = "palette";
  d.channels = "rgb";
  d.palette = p.palette;
  d.stops = p.stops;
  d.distanceMode = p.pixelDistanceMode;
  d.paletteBandMode = p.pixelPaletteBandMode;
  // The unit must travel with dotSize, set further down from pixelSize: 0.6 with "%" is a
  // different size from 0.6 in another unit.
  d.dotSizeUnit = p.pixelSizeUnit;
  d.densityMode = "downsample";
  d.scaleMode = "pitch";
  d.fieldPattern = "wave";
  d.fieldScaleUnit = "%";
  d.fieldWarpSource = "none";
  d.fieldBlendMode = "off";
  d.fieldSecondaryPattern = "wave";
  d.fieldSecondaryScaleUnit = "%";
  d.baseKernel = "floyd";
  d.seed = 0;
  d.levels = 4;
  d.paletteCount = p.paletteCount;
  d.paletteCycle = p.paletteCycle;
  // Turning dither off is expressed as strength 0, with the method left as it is. With dither on,
  // 1.7 becomes 1 and -0.2 becomes 0; with it off, even 1 gives 0.
  d.strength = p.dither ? std::clamp(p.pixelDitherStrength, 0.0f, 1.0f) : 0.0f;
  d.luminanceThreshold = 0;
  // Held to 0.05..5, so a gamma of 0 is passed on as 0.05 and never as zero.
  d.gamma = std::clamp(p.pixelGamma, 0.05f, 5.0f);
  d.dotSize = p.pixelSize;
  d.dpi = 72;
  d.fieldScale = 8, d.fieldAngle = 0, d.fieldIntensity = 0.5f, d.fieldPhase = 0, d.fieldWarpAmount = 0;
  d.fieldSecondaryScale = 8, d.fieldSecondaryAngle = 0, d.fieldSecondaryIntensity = 0.5f, d.fieldSecondaryPhase = 0;
  d.diffuseAngle = 0, d.contrast = 1.5f, d.attenuation = 1, d.waveAmplitude = 0, d.waveCycles = 0;
  d.bleed = 0, d.smoothing = 0, d.serpentine = true, d.contrastAware = false;
  return d;
}

Result<Bytes> run_pixel_art_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const PixelArtParameters& parameters) {
  return apply_dither(pixels, width, height, pixel_art_dither_parameters(parameters));
}

}  // namespace qv::effects
