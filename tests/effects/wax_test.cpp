/*
 * Checks how WaxParameters reads JSON objects and arrays, and which error each reading context
 * gives for the same bad input.
 */
#include "effects/wax.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;

const std::string wax_defaults = R"({"waxBrightness":0.7,"waxAberration":0.2,"waxBlur":0.13,"waxGlow":0.65})";

TEST(WaxParameters, ReadsAsGivenWithEveryDefault) {
  // A short array leaves the later fields at their defaults. Keys match by exact case, so
  // "WaxBlur" and "waxblur" leave waxBlur at 0.13. In "[1,2,3,4,5]" column 10 is the fifth value,
  // where text reading stops.
  run_rows<WaxParameters>({
      reads("{}", AllContexts, wax_defaults),
      reads("[]", AllContexts, wax_defaults),
      reads("[0.9,0.1]", AllContexts, R"({"waxBrightness":0.9,"waxAberration":0.1,"waxBlur":0.13,"waxGlow":0.65})"),
      reads(R"({"WaxBlur":1,"waxblur":1,"waxGlow":-3})", AllContexts,
            R"({"waxBrightness":0.7,"waxAberration":0.2,"waxBlur":0.13,"waxGlow":-3.0})"),
      fails("[1,2,3,4,5]", FromValue, "invalid length 5, expected fewer elements in array"),
      fails("[1,2,3,4,5]", FromText, "trailing characters at line 1 column 10"),
      fails("[1,2,3,4,5]", FromBuffered, "invalid length 5, expected 4 elements in sequence"),
      fails(R"({"waxGlow":true})", FromTree, "invalid type: boolean `true`, expected f32"),
      fails(R"("soft")", FromTree, "invalid type: string \"soft\", expected struct WaxParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
