#include "effects/distortion/datamosh.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const DatamoshParameters*) {
  using R = DatamoshParameters;
  static const json::RecordDesc d = json::record<R>(
      "DatamoshParameters",
      {json::field<&R::amount>("amount").defaulted(), json::field<&R::amountUnit>("amountUnit").defaulted(),
       json::field<&R::angle>("angle").defaulted(), json::field<&R::weightSource>("weightSource").defaulted(),
       json::field<&R::noiseScale>("noiseScale").defaulted(), json::lenient<&R::noiseSeed>("noiseSeed").defaulted(),
       json::field<&R::flow>("flow").defaulted(), json::field<&R::flowDepth>("flowDepth").defaulted()});
  return d;
}

Result<DatamoshParameters, json::JsonError> datamosh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DatamoshParameters>(parameters);
}

}  // namespace qv::effects
