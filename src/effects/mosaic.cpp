/*
 * Ties the mosaic parameters to their JSON keys and reads them from a JSON value through
 * json::from_value, passing its result or error on unchanged.
 */
#include "effects/mosaic.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MosaicParameters*) {
  using R = MosaicParameters;
  // Built on the first call and shared afterwards. The block size and its unit are separate keys,
  // so the number alone does not say whether it is a percentage.
  static const json::RecordDesc d = json::record<R>(
      "MosaicParameters",
      {json::field<&R::blockSize>("blockSize").defaulted(), json::field<&R::blockSizeUnit>("blockSizeUnit").defaulted(),
       json::field<&R::depth>("depth").defaulted(), json::field<&R::bevel>("bevel").defaulted(),
       json::field<&R::dispersion>("dispersion").defaulted(), json::field<&R::lightAngle>("lightAngle").defaulted(),
       json::field<&R::grout>("grout").defaulted(), json::field<&R::tilePattern>("tilePattern").defaulted()});
  return d;
}

Result<MosaicParameters, json::JsonError> mosaic_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MosaicParameters>(parameters);
}

}  // namespace qv::effects
