/*
 * Describes the anisotropic Kuwahara record to the JSON layer and reads it from a value. The
 * reader names only the record type; keys and order come from the descriptor.
 */
#include "effects/anisotropic_kuwahara.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Chosen by the pointer's type; the pointer itself is not used. The returned reference stays valid
// because the descriptor is a function-local static.
const json::RecordDesc& record_desc(const AnisotropicKuwaharaParameters*) {
  using R = AnisotropicKuwaharaParameters;
  // The entries follow the struct's member order. The one integer, iterations, is declared
  // lenient, unlike the floats and texts.
  static const json::RecordDesc d = json::record<R>(
      "AnisotropicKuwaharaParameters",
      {json::field<&R::kernelRadius>("kernelRadius").defaulted(),
       json::field<&R::kernelRadiusUnit>("kernelRadiusUnit").defaulted(),
       json::field<&R::sharpness>("sharpness").defaulted(),
       json::field<&R::tensorBlurSigma>("tensorBlurSigma").defaulted(),
       json::field<&R::tensorBlurSigmaUnit>("tensorBlurSigmaUnit").defaulted(),
       json::field<&R::eccentricity>("eccentricity").defaulted(),
       json::field<&R::oilStrength>("oilStrength").defaulted(), json::field<&R::strokeScale>("strokeScale").defaulted(),
       json::field<&R::bristleContrast>("bristleContrast").defaulted(),
       json::field<&R::impastoDepth>("impastoDepth").defaulted(),
       json::field<&R::specularIntensity>("specularIntensity").defaulted(),
       json::field<&R::ambientLight>("ambientLight").defaulted(),
       json::lenient<&R::iterations>("iterations").defaulted()});
  return d;
}

// A failed read hands the JsonError back unchanged.
Result<AnisotropicKuwaharaParameters, json::JsonError> anisotropic_kuwahara_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<AnisotropicKuwaharaParameters>(parameters);
}

}  // namespace qv::effects
