/*
 * Checks how the vignette record is read from JSON: defaults for what is left out, values kept as
 * given, and exact messages for input that is refused. The rows go through the shared runner and
 * compare against one defaults text with selected keys replaced.
 */
#include "effects/vignette.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

const std::string kDefaults =
    R"({"amount":0.6,"radius":50.0,"radiusUnit":"%","softness":0.7,"vignetteShape":"circle","colour":[0,0,0,255],)"
    R"("centerX":0.5,"centerY":0.5,"aspectBias":0.0})";

TEST(VignetteParameters, ReadsAsGiven) {
  // The outer array may be short: seven elements leave centerY and aspectBias at their defaults,
  // while ten exceed the nine fields. The colour is stricter and needs exactly four elements, so
  // three fail instead of being filled up. Its channels must fit a byte, and 256 is an error, not
  // clamped to 255.
  run_rows<VignetteParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"({"Amount":0.1})", AllContexts, kDefaults),
      // The shape and the colour stand between the softness and the centre in the array form.
      reads(R"([1,40,"px",0.2,"square",[255,255,255,128],0.25])", AllContexts,
            with(kDefaults, {{"amount", "1.0"},
                             {"radius", "40.0"},
                             {"radiusUnit", R"("px")"},
                             {"softness", "0.2"},
                             {"vignetteShape", R"("square")"},
                             {"colour", "[255,255,255,128]"},
                             {"centerX", "0.25"}})),
      fails(as_array(kDefaults, "0"), FromValue, "invalid length 10, expected fewer elements in array"),
      fails(R"({"colour":[0,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"colour":[0,0,0,256]})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"colour":"#000000"})", FromTree, R"(invalid type: string "#000000", expected an array of length 4)"),
      fails(R"({"vignetteShape":null})", FromTree, "invalid type: null, expected a string"),
      fails("null", FromTree, "invalid type: null, expected struct VignetteParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
