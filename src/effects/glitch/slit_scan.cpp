#include "effects/glitch/slit_scan.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SlitScanParameters*) {
  using R = SlitScanParameters;
  static const json::RecordDesc d = json::record<R>(
      "SlitScanParameters",
      {json::field<&R::axis>("axis").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::controlSource>("controlSource").defaulted(), json::field<&R::amount>("amount").defaulted(),
       json::field<&R::amountUnit>("amountUnit").defaulted(), json::field<&R::phase>("phase").defaulted(),
       json::field<&R::noiseScale>("noiseScale").defaulted(), json::lenient<&R::noiseSeed>("noiseSeed").defaulted(),
       json::field<&R::boundary>("boundary").defaulted(), json::field<&R::bilinear>("bilinear").defaulted()});
  return d;
}

Result<SlitScanParameters, json::JsonError> slit_scan_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SlitScanParameters>(parameters);
}

}  // namespace qv::effects
