/*
 * Describes the AI outpaint record's fields to the JSON layer, including its output mode and
 * transform, and reads a value into AiOutpaintParameters through that description.
 */
#include "effects/genai/ai_outpaint.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const AiOutpaintParameters*) {
  using R = AiOutpaintParameters;
  // No field is checked against another here. A source width or height of 0 is let through and has
  // a meaning: the renderer then takes the picture's own side as the source.
  static const json::RecordDesc d = json::record<R>(
      "AiOutpaintParameters",
      {json::field<&R::outputMode>("outputMode").defaulted(), json::field<&R::assetId>("assetId").defaulted(),
       json::field<&R::assetFilename>("assetFilename").defaulted(),
       json::field<&R::assetWidth>("assetWidth").defaulted(), json::field<&R::assetHeight>("assetHeight").defaulted(),
       json::field<&R::assetMime>("assetMime").defaulted(), json::field<&R::transform>("transform").defaulted(),
       json::field<&R::outpaintSourceWidth>("outpaintSourceWidth").defaulted(),
       json::field<&R::outpaintSourceHeight>("outpaintSourceHeight").defaulted(),
       json::field<&R::outpaintOffsetX>("outpaintOffsetX").defaulted(),
       json::field<&R::outpaintOffsetY>("outpaintOffsetY").defaulted(),
       json::field<&R::outpaintCanvasOffsetX>("outpaintCanvasOffsetX").defaulted(),
       json::field<&R::outpaintCanvasOffsetY>("outpaintCanvasOffsetY").defaulted()});
  return d;
}

Result<AiOutpaintParameters, json::JsonError> ai_outpaint_parameters_from_value(const json::Value& parameters) {
  return json::from_value<AiOutpaintParameters>(parameters);
}

}  // namespace qv::effects
