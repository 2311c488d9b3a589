/*
 * Checks how JSON becomes the 3D shatter record, in object and array form. Most inputs go through
 * a table that compares the whole record or the exact error text in each reading context; errors
 * read from text also carry a line and column. Infinite lengths have a test of their own that
 * looks at the fields directly.
 */
#include "effects/surface/shatter_3d.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// 23 members in the order of the array form, which is why an array of 24 is refused.
const std::string kShatter3dDefaults =
    R"({"progress":0.45,"originX":0.5,"originY":0.5,"shardSize":6.5,"shardSizeUnit":"%","shardJitter":0.9,)"
    R"("spread":8.0,"spreadUnit":"%","gravity":5.0,"gravityUnit":"%","spin":110.0,"tilt":0.65,"depth":0.55,)"
    R"("gap":0.25,"gapUnit":"%","bevel":0.45,"bevelUnit":"%","specular":0.55,"ambient":0.52,)"
    R"("crackStrength":0.55,"dispersion":0.22,"lightAngle":135.0,"seed":0})";

// The seed is the one number that is adjusted while reading: 7.5 rounds to 8, -3 becomes 0 and
// 5000000000 stops at 4294967295. A null is an error and does not stand for the default.
TEST(Shatter3dParameters, Reads) {
  run_rows<Shatter3dParameters>({
      reads("{}", AllContexts, kShatter3dDefaults),
      reads("[]", AllContexts, kShatter3dDefaults),
      // The umbrella effect's member key and a differently cased key are not fields.
      reads(R"({"effectType":"shatter_3d","Progress":"x"})", AllContexts, kShatter3dDefaults),
      reads("[1]", AllContexts, with(kShatter3dDefaults, {{"progress", "1.0"}})),
      // Units are kept as given; nothing is clamped.
      reads(R"({"gapUnit":"px","shardSizeUnit":"percent","tilt":4,"spin":-720})", AllContexts,
            with(kShatter3dDefaults,
                 {{"gapUnit", R"("px")"}, {"shardSizeUnit", R"("percent")"}, {"tilt", "4.0"}, {"spin", "-720.0"}})),
      reads(R"({"seed":7.5})", AllContexts, with(kShatter3dDefaults, {{"seed", "8"}})),
      reads(R"({"seed":-3})", AllContexts, kShatter3dDefaults),
      reads(R"({"seed":5000000000})", AllContexts, with(kShatter3dDefaults, {{"seed", "4294967295"}})),
      fails(R"({"seed":"7"})", FromTree, "expected numeric value"),
      fails(R"({"seed":"7"})", FromText, "expected numeric value at line 1 column 12"),
      fails(R"({"progress":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"progress":null})", FromText, "invalid type: null, expected f32 at line 1 column 16"),
      fails(R"({"gapUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([0,0,0,0,"%",0,0,"%",0,"%",0,0,0,0,"%",0,"%",0,0,0,0,0,0,0])", FromValue,
            "invalid length 24, expected fewer elements in array"),
      fails(R"("shatter")", FromTree, R"(invalid type: string "shatter", expected struct Shatter3dParameters)"),
  });
}

// Beyond the f32 range is an infinity of the number's sign, left for the set-up to refuse.
TEST(Shatter3dParameters, KeepsInfiniteLengths) {
  // 1e40 is finite as a double but beyond the float range of about 3.4e38. JSON has no way to
  // write an infinity, so the fields are compared directly, which also shows the sign.
  auto record = shatter3d_parameters_from_value(json::parse(R"({"spread":1e40,"gravity":-1e40})").value());
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->spread, std::numeric_limits<float>::infinity());
  EXPECT_EQ(record->gravity, -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace qv::effects
