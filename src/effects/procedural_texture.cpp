/*
 * Describes the procedural texture record to the JSON layer and reads it from a value. The four
 * channel expressions pass through as plain text, so a malformed expression is not reported here.
 */
#include "effects/procedural_texture.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ProceduralTextureParameters*) {
  using R = ProceduralTextureParameters;
  // One shared description, built on the first call. The seed, the record's one integer, is
  // declared lenient; the other fields are not.
  static const json::RecordDesc d =
      json::record<R>("ProceduralTextureParameters",
                      {json::field<&R::exprR>("exprR").defaulted(), json::field<&R::exprG>("exprG").defaulted(),
                       json::field<&R::exprB>("exprB").defaulted(), json::field<&R::exprA>("exprA").defaulted(),
                       json::field<&R::preset>("preset").defaulted(),
                       json::field<&R::proceduralColorMode>("proceduralColorMode").defaulted(),
                       json::field<&R::scale>("scale").defaulted(), json::field<&R::phase>("phase").defaulted(),
                       json::field<&R::amount>("amount").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<ProceduralTextureParameters, json::JsonError> procedural_texture_parameters_from_value(
    const json::Value& parameters) {
  // Returns either the whole record or the JSON error, with no adjustment to scale, phase or
  // amount.
  return json::from_value<ProceduralTextureParameters>(parameters);
}

}  // namespace qv::effects
