#include "effects/surface/shatter_3d.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const Shatter3dParameters*) {
  using R = Shatter3dParameters;
  static const json::RecordDesc d =
      json::record<R>("Shatter3dParameters", {json::field<&R::progress>("progress").defaulted(),
                                              json::field<&R::originX>("originX").defaulted(),
                                              json::field<&R::originY>("originY").defaulted(),
                                              json::field<&R::shardSize>("shardSize").defaulted(),
                                              json::field<&R::shardSizeUnit>("shardSizeUnit").defaulted(),
                                              json::field<&R::shardJitter>("shardJitter").defaulted(),
                                              json::field<&R::spread>("spread").defaulted(),
                                              json::field<&R::spreadUnit>("spreadUnit").defaulted(),
                                              json::field<&R::gravity>("gravity").defaulted(),
                                              json::field<&R::gravityUnit>("gravityUnit").defaulted(),
                                              json::field<&R::spin>("spin").defaulted(),
                                              json::field<&R::tilt>("tilt").defaulted(),
                                              json::field<&R::depth>("depth").defaulted(),
                                              json::field<&R::gap>("gap").defaulted(),
                                              json::field<&R::gapUnit>("gapUnit").defaulted(),
                                              json::field<&R::bevel>("bevel").defaulted(),
                                              json::field<&R::bevelUnit>("bevelUnit").defaulted(),
                                              json::field<&R::specular>("specular").defaulted(),
                                              json::field<&R::ambient>("ambient").defaulted(),
                                              json::field<&R::crackStrength>("crackStrength").defaulted(),
                                              json::field<&R::dispersion>("dispersion").defaulted(),
                                              json::field<&R::lightAngle>("lightAngle").defaulted(),
                                              json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<Shatter3dParameters, json::JsonError> shatter3d_parameters_from_value(const json::Value& parameters) {
  return json::from_value<Shatter3dParameters>(parameters);
}

}  // namespace qv::effects
