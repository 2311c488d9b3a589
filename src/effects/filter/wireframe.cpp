#include "effects/filter/wireframe.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const WireframeParameters*) {
  using R = WireframeParameters;
  static const json::RecordDesc d = json::record<R>(
      "WireframeParameters",
      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::thickness>("thickness").defaulted(),
       json::field<&R::thicknessUnit>("thicknessUnit").defaulted(),
       json::field<&R::background>("background").defaulted(), json::field<&R::bgColor>("bgColor").defaulted(),
       json::field<&R::lineColor>("lineColor").defaulted(), json::field<&R::antialias>("antialias").defaulted()});
  return d;
}

Result<WireframeParameters, json::JsonError> wireframe_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WireframeParameters>(parameters);
}

}  // namespace qv::effects
