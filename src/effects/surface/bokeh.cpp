#include "effects/surface/bokeh.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BokehParameters*) {
  using R = BokehParameters;
  static const json::RecordDesc d =
      json::record<R>("BokehParameters", {json::field<&R::radius>("radius").defaulted(),
                                          json::field<&R::radiusUnit>("radiusUnit").defaulted(),
                                          json::field<&R::apertureShape>("apertureShape").defaulted(),
                                          json::lenient<&R::apertureBlades>("apertureBlades").defaulted(),
                                          json::field<&R::highlightThreshold>("highlightThreshold").defaulted(),
                                          json::field<&R::highlightGain>("highlightGain").defaulted(),
                                          json::field<&R::highlightPower>("highlightPower").defaulted(),
                                          json::field<&R::apertureRotation>("apertureRotation").defaulted(),
                                          json::field<&R::rimStrength>("rimStrength").defaulted()});
  return d;
}

Result<BokehParameters, json::JsonError> bokeh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BokehParameters>(parameters);
}

}  // namespace qv::effects
