/*
 * Checks the noise effect's record and the ways to reach it. Noise is a member of both the
 * distortion and data_corruption families and also an effect type of its own, so the tests confirm
 * that the families report the same reading error and that the separate type renders the same
 * bytes as the data_corruption member.
 */
#include "effects/data_corruption/noise.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;

TEST(NoiseParameters, ReadsAsGiven) {
  const std::string defaults =
      R"({"noiseType":"uniform","amount":0.3,"monochrome":false,"noiseScale":1.0,"noiseScaleUnit":"%",)"
      R"("seed":0})";
  // The seed saturates at the 64-bit limit, so 1e30 gives 18446744073709551615; -3 gives 0 and 1.5
  // gives 2. Errors read straight from text also carry a line and column, which is why some inputs
  // appear twice with different messages. Seven array elements fail because the record has six
  // fields.
  run_rows<NoiseParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"(["gaussian",2])", AllContexts,
            R"({"noiseType":"gaussian","amount":2.0,"monochrome":false,"noiseScale":1.0,"noiseScaleUnit":"%",)"
            R"("seed":0})"),
      // The umbrella's member key is skipped like any unknown key; texts and units are kept.
      reads(R"({"effectType":"noise","noiseType":"Speckle","noiseScale":3,"noiseScaleUnit":"px","seed":1.5})",
            AllContexts,
            R"({"noiseType":"Speckle","amount":0.3,"monochrome":false,"noiseScale":3.0,"noiseScaleUnit":"px",)"
            R"("seed":2})"),
      // The seed is a lenient 64-bit number.
      reads(R"({"seed":1e30})", AllContexts,
            R"({"noiseType":"uniform","amount":0.3,"monochrome":false,"noiseScale":1.0,"noiseScaleUnit":"%",)"
            R"("seed":18446744073709551615})"),
      reads(R"({"seed":-3,"noiseScaleUnit":"percent"})", AllContexts,
            R"({"noiseType":"uniform","amount":0.3,"monochrome":false,"noiseScale":1.0,)"
            R"("noiseScaleUnit":"percent","seed":0})"),
      fails(R"({"seed":"1"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"seed":"1"})", FromText, "expected numeric value at line 1 column 12"),
      fails(R"({"monochrome":1})", FromValue | FromBuffered, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"monochrome":1})", FromText, "invalid type: integer `1`, expected a boolean at line 1 column 15"),
      fails(R"(["uniform",0.3,false,1.0,"%",0,0])", FromValue, "invalid length 7, expected fewer elements in array"),
  });
}

// Both families reach the same record.
TEST(NoiseParameters, BothFamiliesReadIt) {
  // A null seed makes the read fail, so the message shows which reader the family used without
  // rendering anything.
  for (const char* family : {"distortion", "data_corruption"})
    EXPECT_EQ(row_read_error(family, "noise", R"({"effectType":"noise","seed":null})"),
              "Invalid noise parameters: expected numeric value")
        << family;
}

// "noise" is also a type of its own, and renders as the family members do.
TEST(NoiseEffect, ItsOwnTypeIsTheFamiliesMember) {
  const std::uint32_t w = 13, h = 7;
  Bytes px(std::size_t(w) * h * 4, 100);
  // The fields without their braces, so the same text serves alone for the separate type and after
  // an effectType key for the family member.
  const std::string p = R"("noiseType":"gaussian","amount":0.6,"seed":12345)";
  auto own = qv::testing::run_cpu_effect("noise", "{" + p + "}", px, w, h);
  auto member = qv::testing::run_cpu_effect("data_corruption", R"({"effectType":"noise",)" + p + "}", px, w, h);
  ASSERT_TRUE(own.ok()) << own.error();
  ASSERT_TRUE(member.ok()) << member.error();
  EXPECT_EQ(*own, *member);
  // Equality alone would also hold if both calls returned the picture untouched, so the result has
  // to differ from the input too.
  EXPECT_NE(*own, px);
  auto bad = qv::testing::run_cpu_effect("noise", R"({"amount":"x"})", px, w, h);
  ASSERT_FALSE(bad.ok());
  // Only the prefix is pinned: it shows that the separate type reports reading errors under the
  // same name as the family members.
  EXPECT_TRUE(bad.error().starts_with("Invalid noise parameters: ")) << bad.error();
}

}  // namespace
}  // namespace qv::effects
