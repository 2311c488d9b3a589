/*
 * Checks how JSON becomes TinyPlanetParameters, using one defaults string as the expected record,
 * as the source of the positional input and as the base that changed fields are patched into.
 */
#include "effects/distortion/tiny_planet.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Member order matters: the array rows rely on it matching the reader's positional order, with
// mode first.
const std::string kTinyPlanetDefaults =
    R"({"mode":"tiny_planet","centerX":0.5,"centerY":0.5,"zoom":1.0,"rotation":0.0,"innerRadius":0.0,)"
    R"("edgeMode":"transparent"})";

TEST(TinyPlanetParameters, ReadsAsGiven) {
  // Integers given for float fields come back as floats, so 2 reads as 2.0, and "CLAMP" keeps its
  // case. Appending one element to the seven defaults gives the length 8 error, while [0.5] fails
  // because its number lands in mode's slot.
  run_rows<TinyPlanetParameters>({
      reads("{}", AllContexts, kTinyPlanetDefaults),
      reads("[]", AllContexts, kTinyPlanetDefaults),
      reads(as_array(kTinyPlanetDefaults), AllContexts, kTinyPlanetDefaults),
      // Ranges are the block's business: an inner radius of 2 and a zero zoom are kept.
      reads(R"({"mode":"polarToRect","innerRadius":2,"zoom":0,"edgeMode":"CLAMP"})", AllContexts,
            with(kTinyPlanetDefaults,
                 {{"mode", R"("polarToRect")"}, {"zoom", "0.0"}, {"innerRadius", "2.0"}, {"edgeMode", R"("CLAMP")"}})),
      fails(as_array(kTinyPlanetDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"mode":1})", FromTree, "invalid type: integer `1`, expected a string"),
      fails(R"({"rotation":null})", FromTree, "invalid type: null, expected f32"),
      fails("[0.5]", FromTree, "invalid type: floating point `0.5`, expected a string"),
      fails("null", FromTree, "invalid type: null, expected struct TinyPlanetParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
