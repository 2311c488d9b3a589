#include "effects/select_mask/smart_mask.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::EnumDesc& enum_desc(const SmartMaskPolarity*) {
  static const json::EnumDesc d = json::make_enum("SmartMaskPolarity", {"foreground", "background"});
  return d;
}

const json::EnumDesc& enum_desc(const SmartMaskRegionMode*) {
  static const json::EnumDesc d = json::make_enum("SmartMaskRegionMode", {"all", "click", "sam"});
  return d;
}

const json::RecordDesc& record_desc(const SmartMaskParameters*) {
  using R = SmartMaskParameters;
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskParameters",
      {json::field<&R::modelId>("modelId").defaulted(), json::field<&R::samModelId>("samModelId").defaulted(),
       json::field<&R::assetId>("assetId").defaulted(), json::field<&R::autoRegenerate>("autoRegenerate").defaulted(),
       json::field<&R::lastCacheKey>("lastCacheKey").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::field<&R::inactiveBehavior>("inactiveBehavior").defaulted(),
       json::field<&R::polarity>("polarity").defaulted(), json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::featherPx>("featherPx").defaulted(),
       json::field<&R::cleanupRadiusPx>("cleanupRadiusPx").defaulted(),
       json::field<&R::fillColor>("fillColor").defaulted(), json::field<&R::invert>("invert").defaulted(),
       json::field<&R::regionMode>("regionMode").defaulted(), json::field<&R::regions>("regions").defaulted(),
       json::field<&R::samPrompts>("samPrompts").defaulted()});
  return d;
}

Result<SmartMaskParameters, json::JsonError> smart_mask_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SmartMaskParameters>(parameters);
}

}  // namespace qv::effects
