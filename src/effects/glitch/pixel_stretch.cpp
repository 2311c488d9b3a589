#include "effects/glitch/pixel_stretch.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PixelStretchParameters*) {
  using R = PixelStretchParameters;
  static const json::RecordDesc d = json::record<R>(
      "PixelStretchParameters",
      {json::field<&R::corners>("corners").defaulted(), json::field<&R::edgeHandles>("edgeHandles").defaulted(),
       json::lenient<&R::baseEdge>("baseEdge").defaulted(), json::field<&R::extent>("extent").defaulted(),
       json::field<&R::sampleOffset>("sampleOffset").defaulted(),
       json::field<&R::sampleOffsetUnit>("sampleOffsetUnit").defaulted(),
       json::field<&R::feather>("feather").defaulted(), json::field<&R::featherUnit>("featherUnit").defaulted(),
       json::field<&R::startFeather>("startFeather").defaulted(), json::field<&R::endFeather>("endFeather").defaulted(),
       json::field<&R::startFeatherUnit>("startFeatherUnit").defaulted(),
       json::field<&R::endFeatherUnit>("endFeatherUnit").defaulted(), json::field<&R::band>("band").defaulted(),
       json::field<&R::bandUnit>("bandUnit").defaulted(), json::lenient<&R::bandTaps>("bandTaps").defaulted(),
       json::field<&R::bilinear>("bilinear").defaulted(), json::field<&R::twistStops>("twistStops").defaulted(),
       json::field<&R::twistInterp>("twistInterp").defaulted()});
  return d;
}

Result<PixelStretchParameters, json::JsonError> pixel_stretch_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PixelStretchParameters>(parameters);
}

}  // namespace qv::effects
