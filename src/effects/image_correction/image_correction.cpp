/*
 * Binds the JSON keys of the image correction record to its members and reads a parameter value
 * into that record, handing any read error back to the caller as the result.
 */
#include "effects/image_correction/image_correction.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ImageCorrectionParameters*) {
  using R = ImageCorrectionParameters;
  // Built on the first call and shared by later ones, so the returned reference stays valid. The
  // unnamed pointer is never read; its type alone picks the overload, and null will do.
  static const json::RecordDesc d = json::record<R>(
      "ImageCorrectionParameters",
      {json::field<&R::exposure>("exposure").defaulted(), json::field<&R::levels>("levels").defaulted(),
       json::field<&R::brightnessContrast>("brightnessContrast").defaulted(),
       json::field<&R::curves>("curves").defaulted(),
       json::field<&R::shadowsHighlights>("shadowsHighlights").defaulted(),
       json::field<&R::channelMixer>("channelMixer").defaulted(),
       json::field<&R::blackAndWhite>("blackAndWhite").defaulted(),
       json::field<&R::hueSaturation>("hueSaturation").defaulted(),
       json::field<&R::colorBalance>("colorBalance").defaulted(),
       json::field<&R::selectiveColor>("selectiveColor").defaulted(), json::field<&R::vibrance>("vibrance").defaulted(),
       json::field<&R::photoFilter>("photoFilter").defaulted()});
  return d;
}

Result<ImageCorrectionParameters, json::JsonError> image_correction_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<ImageCorrectionParameters>(parameters);
}

}  // namespace qv::effects
