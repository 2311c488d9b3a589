/*
 * Pins down how the filter's parameters are read from JSON and written back, and which texts are
 * refused with which message. Each row passes a text through the contexts it names and compares
 * the whole record, not just the fields it sets. Most expectations start from one defaults text
 * and replace single values, so a new or reordered field has to be entered there first. A second
 * test checks the key lookup on its own, against the same field order.
 */
#include "effects/filter/filter.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The text serves as expected output, as the base for single changes and, through as_array, as
// positional input, so the order of its 24 fields matters. Null means no value was given; only the
// units and samples have a value of their own.
const std::string kFilterDefaults =
    R"({"effectType":null,"brightness":null,"contrast":null,"saturation":null,"hue":null,"sharpen":null,)"
    R"("threshold":null,"radius":null,"sigma":null,"amount":null,"blurRadius":null,"blurRadiusUnit":"%",)"
    R"("focusWidth":null,"focusWidthUnit":"%","depthFalloff":null,"depthFalloffUnit":"%","angle":null,)"
    R"("distance":null,"distanceUnit":"%","centerX":null,"centerY":null,"blurStrength":null,"samples":0,)"
    R"("posterizeLevels":null})";

TEST(PhotonEffectParams, ReadsAsGiven) {
  // Four integers are strict: brightness, sharpen, radius and posterizeLevels refuse a fraction,
  // and brightness refuses even 20.0. Threshold and samples are lenient: 127.5 becomes 128, 2.5
  // becomes 3 and -3 becomes 0. They differ on null, which leaves threshold without a value but
  // fails for samples. Keys match by case, so "Sigma" is ignored and sigma stays null. Reading
  // from text adds a position to the message: column 19 is the last digit of 40000.
  run_rows<PhotonEffectParams>({
      reads("{}", AllContexts, kFilterDefaults),
      reads("[]", AllContexts, kFilterDefaults),
      reads(as_array(kFilterDefaults), AllContexts, kFilterDefaults),
      // A filter without its own settings leaves them without a value, for the filter's defaults.
      reads(R"({"effectType":"gaussian_blur","brightness":null,"Sigma":4})", AllContexts,
            with(kFilterDefaults, {{"effectType", R"("gaussian_blur")"}})),
      // The strict integers keep integers; the lenient ones round and clamp.
      reads(
          R"({"brightness":-20,"sharpen":3,"radius":-2147483648,"posterizeLevels":4,"threshold":127.5,"samples":2.5})",
          AllContexts,
          with(kFilterDefaults, {{"brightness", "-20"},
                                 {"sharpen", "3"},
                                 {"threshold", "128"},
                                 {"radius", "-2147483648"},
                                 {"samples", "3"},
                                 {"posterizeLevels", "4"}})),
      reads(R"({"threshold":-3,"contrast":1.5,"blurRadius":2,"blurRadiusUnit":"px"})", AllContexts,
            with(kFilterDefaults,
                 {{"contrast", "1.5"}, {"threshold", "0"}, {"blurRadius", "2.0"}, {"blurRadiusUnit", R"("px")"}})),
      reads(R"({"threshold":null})", AllContexts, kFilterDefaults),
      fails(as_array(kFilterDefaults, "0"), FromValue, "invalid length 25, expected fewer elements in array"),
      fails(R"({"brightness":20.0})", FromTree, "invalid type: floating point `20.0`, expected i16"),
      fails(R"({"brightness":2e1})", FromTree, "invalid type: floating point `20.0`, expected i16"),
      fails(R"({"brightness":40000})", FromTree, "invalid value: integer `40000`, expected i16"),
      fails(R"({"brightness":40000})", FromText, "invalid value: integer `40000`, expected i16 at line 1 column 19"),
      fails(R"({"posterizeLevels":256})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"posterizeLevels":-1})", FromTree, "invalid value: integer `-1`, expected u8"),
      fails(R"({"radius":2.5})", FromTree, "invalid type: floating point `2.5`, expected i32"),
      fails(R"({"sharpen":2147483648})", FromTree, "invalid value: integer `2147483648`, expected i32"),
      fails(R"({"samples":null})", FromTree, "expected numeric value"),
      fails(R"({"threshold":"128"})", FromTree, "expected numeric value"),
      fails(R"({"hue":"10"})", FromTree, R"(invalid type: string "10", expected f32)"),
      fails(R"({"effectType":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"({"distanceUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails("\"sobel\"", FromTree, R"(invalid type: string "sobel", expected struct PhotonEffectParams)"),
  });
}

TEST(PhotonEffectParams, KeysNameTheirFieldPositions) {
  // Positions count from 0 in the order of the defaults text, so the last of the 24 fields is 23.
  // An unknown key gives 24, one past the end, and so do a key in the wrong case and an empty one.
  const std::pair<const char*, std::size_t> cases[] = {{"effectType", 0},       {"sigma", 8},  {"angle", 16},
                                                       {"posterizeLevels", 23}, {"Angle", 24}, {"", 24}};
  for (auto [key, position] : cases) EXPECT_EQ(identify_photon_effect_field(key), position) << key;
}

}  // namespace
}  // namespace qv::effects
