/*
 * Describes the film grain record's JSON fields once and reads parameter values through that
 * description, passing any reader error on to the caller.
 */
#include "effects/film_grain.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const FilmGrainParameters*) {
  using R = FilmGrainParameters;
  // The static is built on the first call and lives on, so the returned reference stays valid.
  // Only the seed is read through the lenient field form.
  static const json::RecordDesc d = json::record<R>(
      "FilmGrainParameters",
      {json::field<&R::intensity>("intensity").defaulted(), json::field<&R::grainSize>("grainSize").defaulted(),
       json::field<&R::grainSizeUnit>("grainSizeUnit").defaulted(),
       json::field<&R::chromaticity>("chromaticity").defaulted(), json::lenient<&R::seed>("seed").defaulted(),
       json::field<&R::monochrome>("monochrome").defaulted(), json::field<&R::weighting>("weighting").defaulted()});
  return d;
}

Result<FilmGrainParameters, json::JsonError> film_grain_parameters_from_value(const json::Value& parameters) {
  return json::from_value<FilmGrainParameters>(parameters);
}

}  // namespace qv::effects
