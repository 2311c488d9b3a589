/*
 * Ties each pixel art setting to its JSON key in one table and reads the settings from a JSON
 * value through that table.
 */
#include "effects/pixel_art.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer argument is unnamed and never read; its type alone selects this overload.
const json::RecordDesc& record_desc(const PixelArtParameters*) {
  using R = PixelArtParameters;
  // Static because a reference to it is returned; it is built on the first call, and the language
  // makes that construction thread-safe.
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
  // A failed read comes back as a JsonError in the result.
  return json::from_value<PixelArtParameters>(parameters);
}

}  // namespace qv::effects
