/*
 * Describes the data mosh settings to the JSON reader and converts a JSON value into the record,
 * leaving lengths in the units they were written in.
 */
#include "effects/temporal_data_mosh.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalDataMoshParameters*) {
  using R = TemporalDataMoshParameters;
  // The description is built on the first call and shared by later ones, so the returned reference
  // stays valid. The quoted names are the JSON keys, so changing one changes which input is
  // accepted.
  static const json::RecordDesc d = json::record<R>(
      "TemporalDataMoshParameters",
      {json::field<&R::moshBlockSize>("moshBlockSize").defaulted(),
       json::field<&R::moshBlockSizeUnit>("moshBlockSizeUnit").defaulted(),
       json::field<&R::searchRadius>("searchRadius").defaulted(),
       json::field<&R::searchRadiusUnit>("searchRadiusUnit").defaulted(),
       json::field<&R::motionScale>("motionScale").defaulted(), json::field<&R::residualMix>("residualMix").defaulted(),
       json::field<&R::trail>("trail").defaulted(), json::field<&R::iframeRate>("iframeRate").defaulted(),
       json::lenient<&R::seed>("seed").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalDataMoshParameters, json::JsonError> temporal_data_mosh_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalDataMoshParameters>(parameters);
}

}  // namespace qv::effects
