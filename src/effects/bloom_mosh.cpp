/*
 * Maps the bloom mosh record to its JSON keys and reads it from a value.
 */
#include "effects/bloom_mosh.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument's type picks the overload; its value is unused.
const json::RecordDesc& record_desc(const BloomMoshParameters*) {
  using R = BloomMoshParameters;
  // Follows this struct's own order, with iterations second, and not the block mosh's. Both
  // integers, iterations and noiseSeed, are lenient. The step limit is not applied while reading.
  static const json::RecordDesc d = json::record<R>(
      "BloomMoshParameters",
      {json::field<&R::mode>("mode").defaulted(), json::lenient<&R::iterations>("iterations").defaulted(),
       json::field<&R::amount>("amount").defaulted(), json::field<&R::amountUnit>("amountUnit").defaulted(),
       json::field<&R::trailStrength>("trailStrength").defaulted(),
       json::field<&R::noiseScale>("noiseScale").defaulted(), json::lenient<&R::noiseSeed>("noiseSeed").defaulted(),
       json::field<&R::bloomDecay>("bloomDecay").defaulted(), json::field<&R::flow>("flow").defaulted(),
       json::field<&R::flowDepth>("flowDepth").defaulted()});
  return d;
}

Result<BloomMoshParameters, json::JsonError> bloom_mosh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BloomMoshParameters>(parameters);
}

}  // namespace qv::effects
