/*
 * Feeds JSON to the Droste record and holds the result, or the exact error text, against each row;
 * absent fields take their defaults, whether the input is an object or an array.
 */
#include "effects/distortion/droste.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Keep the fields in the record's own order: the rows also turn this text into a positional array.
const std::string kDrosteDefaults =
    R"({"centerX":0.5,"centerY":0.5,"innerRadius":0.1,"outerRadius":0.5,"rotationPerPeriod":30.0,"zoom":1.0,)"
    R"("edgeMode":"clamp"})";

TEST(DrosteParameters, ReadsAsGiven) {
  // Seven fields, so an appended "0" makes length 8 and fails. "Mirror" keeps its capital: the
  // text is not normalised.
  run_rows<DrosteParameters>({
      reads("{}", AllContexts, kDrosteDefaults),
      reads("[]", AllContexts, kDrosteDefaults),
      reads(as_array(kDrosteDefaults), AllContexts, kDrosteDefaults),
      reads(R"({"zoom":2,"edgeMode":"Mirror"})", AllContexts,
            with(kDrosteDefaults, {{"zoom", "2.0"}, {"edgeMode", R"("Mirror")"}})),
      fails(as_array(kDrosteDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"zoom":"2"})", FromTree, R"(invalid type: string "2", expected f32)"),
      fails(R"({"edgeMode":0})", FromTree, "invalid type: integer `0`, expected a string"),
      fails("[[0.5]]", FromTree, "invalid type: sequence, expected f32"),
      fails("1", FromTree, "invalid type: integer `1`, expected struct DrosteParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
