#include "effects/glitch/slit_scan.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;

TEST(SlitScanParameters, ReadsAsGiven) {
  const std::string defaults =
      R"({"axis":"linear","angle":0.0,"controlSource":"luma_gradient","amount":10.0,"amountUnit":"%",)"
      R"("phase":0.0,"noiseScale":5.0,"noiseSeed":0,"boundary":"clamp","bilinear":true})";
  run_rows<SlitScanParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"(["radial",45,"perlin"])", AllContexts,
            R"({"axis":"radial","angle":45.0,"controlSource":"perlin","amount":10.0,"amountUnit":"%",)"
            R"("phase":0.0,"noiseScale":5.0,"noiseSeed":0,"boundary":"clamp","bilinear":true})"),
      reads(R"({"bilinear":false,"boundary":"Wrap","amountUnit":"px","noiseSeed":2.5,"Amount":3})", AllContexts,
            R"({"axis":"linear","angle":0.0,"controlSource":"luma_gradient","amount":10.0,"amountUnit":"px",)"
            R"("phase":0.0,"noiseScale":5.0,"noiseSeed":3,"boundary":"Wrap","bilinear":false})"),
      reads(R"({"noiseSeed":-4})", AllContexts,
            R"({"axis":"linear","angle":0.0,"controlSource":"luma_gradient","amount":10.0,"amountUnit":"%",)"
            R"("phase":0.0,"noiseScale":5.0,"noiseSeed":0,"boundary":"clamp","bilinear":true})"),
      fails(R"({"bilinear":0})", FromValue | FromBuffered, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"bilinear":null})", FromText, "invalid type: null, expected a boolean at line 1 column 16"),
      fails(R"({"noiseSeed":"3"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"(["linear",0.0,"luma_gradient",10.0,"%",0.0,5.0,0,"clamp",true,0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
  });
}

TEST(SlitScanParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "slit_scan", R"({"axis":1})"),
            "Invalid slit-scan parameters: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace qv::effects
