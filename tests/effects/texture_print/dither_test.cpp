/*
 * Pins how DitherParameters is read from JSON, as a table of rows: input, reading context, and
 * either the full record expected or the exact error text. Accepted rows compare with one complete
 * default record, patched by `with` for the fields the input changes, so a field that shifts by
 * accident fails as well. Rejected rows hold the message word for word, so rewording an error in
 * the reader breaks them.
 */
#include "effects/texture_print/dither.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The full record that `{}` must give, with its 46 fields in the order the array form uses.
// `as_array` feeds the same text back as a positional input, so a field added, moved or given a
// new default must change here too. Number spelling counts: integer fields print as `2`, floating
// ones as `1.0`.
const std::string kDitherDefaults =
    R"({"method":"error_diffusion","pattern":"bayer4","kernel":"floyd_steinberg","serpentine":true,"seed":0,)"
    R"("quantMode":"levels","levels":2,"channels":"rgb","palette":"viridis","stops":[],"paletteCount":4,)"
    R"("distanceMode":"luminance","paletteCycle":0.0,"paletteBandMode":"even","strength":1.0,)"
    R"("luminanceThreshold":0.0,"gamma":1.0,"dotSize":1.0,"dotSizeUnit":"px","densityMode":"downsample",)"
    R"("scaleMode":"pitch","dpi":72.0,"fieldPattern":"value_noise","fieldScale":4.0,"fieldScaleUnit":"px",)"
    R"("fieldAngle":0.0,"fieldIntensity":0.5,"fieldPhase":0.0,"fieldWarpSource":"none","fieldWarpAmount":0.0,)"
    R"("fieldBlendMode":"off","fieldSecondaryPattern":"value_noise","fieldSecondaryScale":13.0,)"
    R"("fieldSecondaryScaleUnit":"%","fieldSecondaryAngle":0.0,"fieldSecondaryIntensity":0.5,)"
    R"("fieldSecondaryPhase":0.0,"diffuseAngle":0.0,"contrast":1.5,"attenuation":1.0,"waveAmplitude":0.0,)"
    R"("waveCycles":0.0,"baseKernel":"floyd","bleed":0.0,"smoothing":0.0,"contrastAware":false})";

// Objects are matched by key and arrays by position; either may stop early, and the fields not
// reached keep their defaults. Names are kept as given, so `no_such_method` reads without an
// error.
TEST(DitherParameters, ReadsAsGiven) {
  // Integer fields take fractions and round halves up: 2.5 gives 3 for both `levels` and `seed`.
  // Out-of-range numbers clamp: -1 becomes 0, 1e12 becomes the 32-bit maximum and 1e30 the 64-bit
  // one. A numeric string or a null is still an error. One element past the 46 gives length 47.
  // Reading from text adds a position: column 24 is the brace closing the stop that lacks its
  // colour.
  run_rows<DitherParameters>({
      reads("{}", AllContexts, kDitherDefaults),
      reads("[]", AllContexts, kDitherDefaults),
      reads(as_array(kDitherDefaults), AllContexts, kDitherDefaults),
      reads(R"(["ordered","blue_noise","atkinson",false])", AllContexts,
            with(kDitherDefaults, {{"method", R"("ordered")"},
                                   {"pattern", R"("blue_noise")"},
                                   {"kernel", R"("atkinson")"},
                                   {"serpentine", "false"}})),
      reads(R"({"method":"no_such_method","dotSize":3,"levels":2.5,"seed":2.5})", AllContexts,
            with(kDitherDefaults,
                 {{"method", R"("no_such_method")"}, {"seed", "3"}, {"levels", "3"}, {"dotSize", "3.0"}})),
      reads(R"({"levels":-1,"paletteCount":1e12,"seed":1e30})", AllContexts,
            with(kDitherDefaults, {{"seed", "18446744073709551615"}, {"levels", "0"}, {"paletteCount", "4294967295"}})),
      reads(R"({"seed":-1})", AllContexts, kDitherDefaults),
      reads(R"({"stops":[{"position":0.5,"color":"#fff"},[1,"#000",0.5,"linear"]]})", AllContexts,
            with(kDitherDefaults, {{"stops", R"([{"position":0.5,"color":"#fff","alpha":null,"interp":null},)"
                                             R"({"position":1.0,"color":"#000","alpha":0.5,"interp":"linear"}])"}})),
      fails(as_array(kDitherDefaults, "0"), FromValue, "invalid length 47, expected fewer elements in array"),
      fails("[1]", FromTree, "invalid type: integer `1`, expected a string"),
      fails(R"({"levels":"4"})", FromTree, "expected numeric value"),
      fails(R"({"seed":"7"})", FromTree, "expected numeric value"),
      fails(R"({"serpentine":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"contrastAware":null})", FromTree, "invalid type: null, expected a boolean"),
      // The stops are read by their own reader; its errors pass through.
      fails(R"({"stops":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"stops":[{"position":0,"color":"#000"},{"position":"1","color":"#fff"}]})", FromTree,
            R"(invalid type: string "1", expected f32)"),
      fails(R"({"stops":[{"position":0}]})", FromTree, "missing field `color`"),
      fails(R"({"stops":[[0.5]]})", FromTree, "invalid length 1, expected struct ColorStop with 4 elements"),
      fails(R"({"stops":[{"position":0}]})", FromText, "missing field `color` at line 1 column 24"),
      fails("null", FromTree, "invalid type: null, expected struct DitherParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
