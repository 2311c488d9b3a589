#include "effects/surface/broken_glass.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BrokenGlassParameters*) {
  using R = BrokenGlassParameters;
  static const json::RecordDesc d = json::record<R>(
      "BrokenGlassParameters", {json::field<&R::impactX>("impactX").defaulted(),
                                json::field<&R::impactY>("impactY").defaulted(),
                                json::lenient<&R::shardCount>("shardCount").defaulted(),
                                json::field<&R::clusterRadius>("clusterRadius").defaulted(),
                                json::field<&R::radialBias>("radialBias").defaulted(),
                                json::lenient<&R::radialCount>("radialCount").defaulted(),
                                json::field<&R::radialLength>("radialLength").defaulted(),
                                json::field<&R::radialJaggedness>("radialJaggedness").defaulted(),
                                json::field<&R::radialJaggednessUnit>("radialJaggednessUnit").defaulted(),
                                json::field<&R::crackThickness>("crackThickness").defaulted(),
                                json::field<&R::crackThicknessUnit>("crackThicknessUnit").defaulted(),
                                json::field<&R::thicknessFalloff>("thicknessFalloff").defaulted(),
                                json::field<&R::minThickness>("minThickness").defaulted(),
                                json::field<&R::minThicknessUnit>("minThicknessUnit").defaulted(),
                                json::field<&R::highlightColor>("highlightColor").defaulted(),
                                json::field<&R::highlightIntensity>("highlightIntensity").defaulted(),
                                json::field<&R::shadowColor>("shadowColor").defaulted(),
                                json::field<&R::shadowIntensity>("shadowIntensity").defaulted(),
                                json::field<&R::shadowWidth>("shadowWidth").defaulted(),
                                json::field<&R::shadowWidthUnit>("shadowWidthUnit").defaulted(),
                                json::field<&R::shardDisplacement>("shardDisplacement").defaulted(),
                                json::field<&R::shardDisplacementUnit>("shardDisplacementUnit").defaulted(),
                                json::field<&R::shardRotation>("shardRotation").defaulted(),
                                json::field<&R::shardRelief>("shardRelief").defaulted(),
                                json::field<&R::shardLightAngle>("shardLightAngle").defaulted(),
                                json::field<&R::shardSpecular>("shardSpecular").defaulted(),
                                json::field<&R::crackTexture>("crackTexture").defaulted(),
                                json::field<&R::crackTextureFreq>("crackTextureFreq").defaulted(),
                                json::field<&R::shardGap>("shardGap").defaulted(),
                                json::field<&R::shardGapUnit>("shardGapUnit").defaulted(),
                                json::field<&R::gapFill>("gapFill").defaulted(),
                                json::field<&R::gapColor>("gapColor").defaulted(),
                                json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<BrokenGlassParameters, json::JsonError> broken_glass_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BrokenGlassParameters>(parameters);
}

}  // namespace qv::effects
