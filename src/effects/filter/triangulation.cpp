#include "effects/filter/triangulation.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TriangulationParameters*) {
  using R = TriangulationParameters;
  static const json::RecordDesc d = json::record<R>(
      "TriangulationParameters",
      {json::lenient<&R::pointCount>("pointCount").defaulted(),
       json::field<&R::distribution>("distribution").defaulted(),
       json::field<&R::edgeBiasStrength>("edgeBiasStrength").defaulted(),
       json::field<&R::edgeLines>("edgeLines").defaulted(), json::field<&R::edgeColor>("edgeColor").defaulted(),
       json::field<&R::style>("style").defaulted(), json::field<&R::depth>("depth").defaulted(),
       json::field<&R::lightAngle>("lightAngle").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<TriangulationParameters, json::JsonError> triangulation_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TriangulationParameters>(parameters);
}

}  // namespace qv::effects
