/*
 * Describes the puppet warp record to the JSON layer and reads it from a value, pins included. No
 * mesh is built or checked here.
 */
#include "effects/puppet_warp.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PuppetWarpParameters*) {
  using R = PuppetWarpParameters;
  // Built once and shared; a new member of the record needs its own entry here to be part of the
  // description.
  static const json::RecordDesc d = json::record<R>(
      "PuppetWarpParameters",
      {json::field<&R::pins>("pins").defaulted(), json::field<&R::bilinear>("bilinear").defaulted(),
       json::field<&R::meshMode>("meshMode").defaulted(), json::field<&R::meshDensity>("meshDensity").defaulted(),
       json::field<&R::meshExpansion>("meshExpansion").defaulted(), json::field<&R::showMesh>("showMesh").defaulted(),
       json::field<&R::boundary>("boundary").defaulted(), json::field<&R::stiffness>("stiffness").defaulted()});
  return d;
}

Result<PuppetWarpParameters, json::JsonError> puppet_warp_parameters_from_value(const json::Value& parameters) {
  // Mode, density and boundary texts are not compared with known words at this stage.
  return json::from_value<PuppetWarpParameters>(parameters);
}

}  // namespace qv::effects
