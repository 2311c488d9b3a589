/*
 * Reads the particle effect's parameters from a JSON value into one flat record shared by all
 * modes. The descriptor maps every member to a key of the same name, and
 * particle_parameters_from_value passes the value through json::from_value for that record type.
 * No value is checked against a range or a list of known texts here; scatter_simulation_gpu_params
 * later turns the texts into numbers and bounds the amounts it uses. Colour stops are nested
 * records and follow the ColorStop descriptor.
 */
#include "effects/particle/particle.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument is only a tag that picks this overload and is never dereferenced. Since it points
// to a type in this namespace, argument-dependent lookup lets a template in another namespace find
// the function without naming qv::effects.
const json::RecordDesc& record_desc(const ParticleParameters*) {
  using R = ParticleParameters;
  // Every entry is marked defaulted, so no mode has to supply the settings of another; the
  // initialisers in the struct are therefore part of the format, and editing one alters what a
  // sparse parameter object draws. A new member needs an entry here as well as its declaration,
  // otherwise its key has no link to it. The seed is the only integer and the only entry that uses
  // json::lenient. The stops entry is defaulted as a list, but a stop inside it still has a
  // position and a colour without that mark.
  static const json::RecordDesc d =
      json::record<R>("ParticleParameters", {json::field<&R::effectType>("effectType").defaulted(),
                                             json::field<&R::fieldPreset>("fieldPreset").defaulted(),
                                             json::field<&R::particleShape>("particleShape").defaulted(),
                                             json::lenient<&R::seed>("seed").defaulted(),
                                             json::field<&R::phase>("phase").defaulted(),
                                             json::field<&R::density>("density").defaulted(),
                                             json::field<&R::particleSize>("particleSize").defaulted(),
                                             json::field<&R::particleSizeUnit>("particleSizeUnit").defaulted(),
                                             json::field<&R::opacity>("opacity").defaulted(),
                                             json::field<&R::sourceInfluence>("sourceInfluence").defaulted(),
                                             json::field<&R::colorMode>("colorMode").defaulted(),
                                             json::field<&R::gradientSource>("gradientSource").defaulted(),
                                             json::field<&R::palette>("palette").defaulted(),
                                             json::field<&R::stops>("stops").defaulted(),
                                             json::field<&R::colorSpace>("colorSpace").defaulted(),
                                             json::field<&R::gradientOffset>("gradientOffset").defaulted(),
                                             json::field<&R::gradientCycles>("gradientCycles").defaulted(),
                                             json::field<&R::gradientLoopMode>("gradientLoopMode").defaulted(),
                                             json::field<&R::quality>("quality").defaulted(),
                                             json::field<&R::blendStyle>("blendStyle").defaulted(),
                                             json::field<&R::fieldSource>("fieldSource").defaulted(),
                                             json::field<&R::centerX>("centerX").defaulted(),
                                             json::field<&R::centerY>("centerY").defaulted(),
                                             json::field<&R::angle>("angle").defaulted(),
                                             json::field<&R::gravity>("gravity").defaulted(),
                                             json::field<&R::turbulence>("turbulence").defaulted(),
                                             json::field<&R::coherence>("coherence").defaulted(),
                                             json::field<&R::glow>("glow").defaulted(),
                                             json::field<&R::speed>("speed").defaulted(),
                                             json::field<&R::spread>("spread").defaulted(),
                                             json::field<&R::depth>("depth").defaulted(),
                                             json::field<&R::reassembly>("reassembly").defaulted(),
                                             json::field<&R::frequency>("frequency").defaulted(),
                                             json::field<&R::waveMix>("waveMix").defaulted(),
                                             json::field<&R::nodeSharpness>("nodeSharpness").defaulted(),
                                             json::field<&R::settling>("settling").defaulted(),
                                             json::field<&R::drive>("drive").defaulted(),
                                             json::field<&R::looseGrains>("looseGrains").defaulted(),
                                             json::field<&R::velocitySize>("velocitySize").defaulted(),
                                             json::field<&R::cymaticPattern>("cymaticPattern").defaulted(),
                                             json::field<&R::stipplePattern>("stipplePattern").defaulted(),
                                             json::field<&R::emitterPattern>("emitterPattern").defaulted(),
                                             json::field<&R::weatherPattern>("weatherPattern").defaulted(),
                                             json::field<&R::pyroPattern>("pyroPattern").defaulted(),
                                             json::field<&R::trailPattern>("trailPattern").defaulted(),
                                             json::field<&R::trailLength>("trailLength").defaulted(),
                                             json::field<&R::emission>("emission").defaulted(),
                                             json::field<&R::life>("life").defaulted(),
                                             json::field<&R::scatterAmount>("scatterAmount").defaulted(),
                                             json::field<&R::scatterAmountUnit>("scatterAmountUnit").defaulted(),
                                             json::field<&R::scatterMode>("scatterMode").defaulted(),
                                             json::field<&R::noiseScale>("noiseScale").defaulted(),
                                             json::field<&R::gapMode>("gapMode").defaulted()});
  // The static lives until the program ends, so the returned reference outlasts any caller's use
  // of it during normal running.
  return d;
}

// A failure comes back as a JsonError and no partly filled record reaches the caller. An unknown
// effectType is not an error at this point: it is an ordinary string to the reader.
Result<ParticleParameters, json::JsonError> particle_parameters_from_value(const json::Value& parameters) {
  // The template argument alone selects the record; the table above supplies the keys, so this
  // call needs no change when a member is added.
  return json::from_value<ParticleParameters>(parameters);
}

}  // namespace qv::effects
