/*
 * Checks how the Kuwahara filter's parameters are read from JSON objects and arrays and written
 * back. Each accepted row is compared with the full default text, changed only in the keys that
 * the input sets, and each refused row with its exact message.
 */
#include "effects/anisotropic_kuwahara.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string kuwahara_defaults =
    R"({"kernelRadius":0.6,"kernelRadiusUnit":"%","sharpness":8.0,"tensorBlurSigma":0.2,"tensorBlurSigmaUnit":"%",)"
    R"("eccentricity":1.0,"oilStrength":0.0,"strokeScale":6.0,"bristleContrast":0.6,"impastoDepth":0.3,)"
    R"("specularIntensity":0.22,"ambientLight":0.9,"iterations":1})";

TEST(AnisotropicKuwaharaParameters, ReadsAsGivenWithEveryDefault) {
  // Values are kept as given: 20 iterations, a zero stroke scale and the unit "percent" all pass
  // through. Only the integer type limits iterations, so 1e12 becomes 4294967295, the largest u32.
  // Arrays may be short but not longer than the 13 fields.
  run_rows<AnisotropicKuwaharaParameters>({
      reads("{}", AllContexts, kuwahara_defaults),
      reads("[]", AllContexts, kuwahara_defaults),
      reads(R"([10,"px",9,3,"percent"])", AllContexts,
            with(kuwahara_defaults, {{"kernelRadius", "10.0"},
                                     {"kernelRadiusUnit", R"("px")"},
                                     {"sharpness", "9.0"},
                                     {"tensorBlurSigma", "3.0"},
                                     {"tensorBlurSigmaUnit", R"("percent")"}})),
      reads(R"({"iterations":20,"strokeScale":0})", AllContexts,
            with(kuwahara_defaults, {{"strokeScale", "0.0"}, {"iterations", "20"}})),
      reads(R"({"iterations":1e12})", AllContexts, with(kuwahara_defaults, {{"iterations", "4294967295"}})),
      fails(R"({"iterations":"8"})", FromTree, "expected numeric value"),
      fails(R"({"tensorBlurSigmaUnit":0.2})", FromTree, "invalid type: floating point `0.2`, expected a string"),
      fails(R"([0.6,"%",8,0.2,"%",1,0,6,0.6,0.3,0.22,0.9,1,0])", FromValue,
            "invalid length 14, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
