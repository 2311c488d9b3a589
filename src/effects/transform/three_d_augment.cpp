#include "effects/transform/three_d_augment.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ThreeDAugmentParameters*) {
  using R = ThreeDAugmentParameters;
  static const json::RecordDesc d = json::record<R>(
      "ThreeDAugmentParameters", {json::field<&R::mode>("mode").defaulted(),
                                  json::field<&R::heightSource>("heightSource").defaulted(),
                                  json::field<&R::depth>("depth").defaulted(),
                                  json::field<&R::smoothness>("smoothness").defaulted(),
                                  json::field<&R::contrast>("contrast").defaulted(),
                                  json::field<&R::invert>("invert").defaulted(),
                                  json::field<&R::lightAngle>("lightAngle").defaulted(),
                                  json::field<&R::lightElevation>("lightElevation").defaulted(),
                                  json::field<&R::lightIntensity>("lightIntensity").defaulted(),
                                  json::field<&R::lightColor>("lightColor").defaulted(),
                                  json::field<&R::ambient>("ambient").defaulted(),
                                  json::field<&R::ambientColor>("ambientColor").defaulted(),
                                  json::field<&R::background>("background").defaulted(),
                                  json::field<&R::backgroundColor>("backgroundColor").defaulted(),
                                  json::field<&R::specular>("specular").defaulted(),
                                  json::field<&R::roughness>("roughness").defaulted(),
                                  json::field<&R::tiltX>("tiltX").defaulted(),
                                  json::field<&R::tiltY>("tiltY").defaulted(),
                                  json::field<&R::panX>("panX").defaulted(),
                                  json::field<&R::panY>("panY").defaulted(),
                                  json::field<&R::panZ>("panZ").defaulted(),
                                  json::field<&R::roll>("roll").defaulted(),
                                  json::field<&R::distance>("distance").defaulted(),
                                  json::field<&R::fov>("fov").defaulted(),
                                  json::field<&R::autoProfile>("autoProfile").defaulted(),
                                  json::field<&R::autoSourceEffectId>("autoSourceEffectId").defaulted(),
                                  json::field<&R::autoSourceLabel>("autoSourceLabel").defaulted(),
                                  json::field<&R::resolvedMode>("resolvedMode").defaulted(),
                                  json::field<&R::resolvedHeightSource>("resolvedHeightSource").defaulted()});
  return d;
}

Result<ThreeDAugmentParameters, json::JsonError> three_d_augment_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ThreeDAugmentParameters>(parameters);
}

}  // namespace qv::effects
