/*
 * Binds the eight wavelet smear keys to their struct fields and reads the record from JSON by that
 * binding. The smear mode stays a plain string here, so an unknown word is not turned away by this
 * code.
 */
#include "effects/wavelet_smear.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const WaveletSmearParameters*) {
  using R = WaveletSmearParameters;
  // Both unsigned fields, waveletLevels and seed, use json::lenient; the floats, strings and the
  // flag use json::field.
  static const json::RecordDesc d = json::record<R>(
      "WaveletSmearParameters",
      {json::lenient<&R::waveletLevels>("waveletLevels").defaulted(),
       json::field<&R::smearAmount>("smearAmount").defaulted(),
       json::field<&R::smearAmountUnit>("smearAmountUnit").defaulted(),
       json::field<&R::smearDirection>("smearDirection").defaulted(),
       json::field<&R::smearMode>("smearMode").defaulted(), json::field<&R::levelFalloff>("levelFalloff").defaulted(),
       json::field<&R::includeApprox>("includeApprox").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<WaveletSmearParameters, json::JsonError> wavelet_smear_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WaveletSmearParameters>(parameters);
}

}  // namespace qv::effects
