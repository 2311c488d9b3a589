/*
 * Describes the spectral barcode record to the JSON layer and reads it from a JSON value through
 * that description.
 */
#include "effects/spectral_barcode.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SpectralBarcodeParameters*) {
  using R = SpectralBarcodeParameters;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid. A member missing from this list is not read from JSON.
  static const json::RecordDesc d = json::record<R>(
      "SpectralBarcodeParameters",
      {json::field<&R::barSpacing>("barSpacing").defaulted(),
       json::field<&R::barSpacingUnit>("barSpacingUnit").defaulted(), json::field<&R::barAngle>("barAngle").defaulted(),
       json::field<&R::barMode>("barMode").defaulted(), json::field<&R::barDepth>("barDepth").defaulted(),
       json::field<&R::barChromatic>("barChromatic").defaulted(),
       json::field<&R::barInkColor>("barInkColor").defaulted(),
       json::field<&R::barPaperColor>("barPaperColor").defaulted()});
  return d;
}

Result<SpectralBarcodeParameters, json::JsonError> spectral_barcode_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<SpectralBarcodeParameters>(parameters);
}

}  // namespace qv::effects
