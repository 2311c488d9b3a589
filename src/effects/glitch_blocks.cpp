/*
 * Binds a JSON value to the glitch blocks record through a field table that is built on the first
 * call and shared by later ones; the seed alone goes through the lenient form.
 */
#include "effects/glitch_blocks.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const GlitchBlocksParameters*) {
  using R = GlitchBlocksParameters;
  // Each text is the key looked up in the JSON, so changing one cuts off the parameters already
  // stored under it.
  static const json::RecordDesc d = json::record<R>(
      "GlitchBlocksParameters",
      {json::field<&R::glitchBlockSize>("glitchBlockSize").defaulted(),
       json::field<&R::glitchBlockSizeUnit>("glitchBlockSizeUnit").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::displacement>("displacement").defaulted(),
       json::field<&R::coherence>("coherence").defaulted(), json::field<&R::blockMode>("blockMode").defaulted(),
       json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<GlitchBlocksParameters, json::JsonError> glitch_blocks_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GlitchBlocksParameters>(parameters);
}

}  // namespace qv::effects
