/*
 * Checks how WaveletSmearParameters reads JSON, as rows of input, reading contexts and expected
 * text or error. The defaults text is the common base: empty input must give it whole, and `with`
 * derives a changed row from it.
 */
#include "effects/wavelet_smear.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string smear_defaults =
    R"({"waveletLevels":2,"smearAmount":4.0,"smearAmountUnit":"%","smearDirection":0.0,"smearMode":"directional",)"
    R"("levelFalloff":0.5,"includeApprox":false,"seed":0})";

TEST(WaveletSmearParameters, ReadsAsGivenWithEveryDefault) {
  // In the positional row 2.6 becomes 3, so a fractional level is not cut down to 2, and "PX" and
  // "Noise" keep their case. The last row gives nine elements for eight fields.
  run_rows<WaveletSmearParameters>({
      reads("{}", AllContexts, smear_defaults),
      reads("[]", AllContexts, smear_defaults),
      reads(R"([2.6,4,"PX",90,"Noise",-0.5,true,7])", AllContexts,
            R"({"waveletLevels":3,"smearAmount":4.0,"smearAmountUnit":"PX","smearDirection":90.0,"smearMode":"Noise",)"
            R"("levelFalloff":-0.5,"includeApprox":true,"seed":7})"),
      reads(R"({"waveletLevels":0})", AllContexts, with(smear_defaults, {{"waveletLevels", "0"}})),
      fails(R"({"includeApprox":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"seed":{}})", FromTree, "expected numeric value"),
      fails(R"({"smearMode":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([2,4,"%",0,"directional",0.5,false,0,1])", FromValue,
            "invalid length 9, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
