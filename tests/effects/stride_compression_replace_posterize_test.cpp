// The byte stride, compression, colour replace and posterize glitch records, and the colour
// replace key matcher.
#include <gtest/gtest.h>

#include <string>

#include "../json/record_runner.hpp"
#include "effects/colour/color_replace.hpp"
#include "effects/data_corruption/byte_stride.hpp"
#include "effects/data_corruption/compression_artifact.hpp"
#include "effects/data_corruption/posterize_glitch.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

TEST(ByteStrideParameters, Reads) {
  // Four members in array order; the one-element array below changes strideMode alone, and a fifth
  // element is refused.
  const std::string defaults =
      R"({"strideMode":"waterfall","strideError":2.0,"strideErrorUnit":"%","bitFormat":"r5g6b5"})";
  // A string holding a number is not converted: "2" fails for strideError although 2 would read.
  run_rows<ByteStrideParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"(["shear"])", AllContexts, with(defaults, {{"strideMode", R"("shear")"}})),
      fails(R"(["waterfall",2,"%","r5g6b5",0])", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"strideError":"2"})", FromValue, R"(invalid type: string "2", expected f32)"),
  });
}

TEST(CompressionArtifactParameters, RoundsItsCounts) {
  // The decimal points mark quality and chromaQuality as fractional; iterations, blockJitter and
  // blockSize are whole numbers, and the rounding rows below concern those.
  const std::string defaults =
      R"({"mode":"jpeg","preset":"custom","quality":70.0,"chromaQuality":50.0,"iterations":1,"blockJitter":0,)"
      R"("blockSize":8})";
  // Halves round up, not to the even neighbour: 2.5 gives 3 and 6.5 gives 7. Values outside the
  // unsigned 32-bit range are held at its ends, so -4 gives 0 and 5000000000 gives 4294967295
  // instead of wrapping round. The last row fails on its first element, because mode takes a
  // string and gets 1.
  run_rows<CompressionArtifactParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"(["jpeg","custom",70,50,4])", AllContexts, with(defaults, {{"iterations", "4"}})),
      reads(R"({"blockSize":6.5,"blockJitter":2.5})", AllContexts,
            with(defaults, {{"blockJitter", "3"}, {"blockSize", "7"}})),
      reads(R"({"blockSize":-4})", AllContexts, with(defaults, {{"blockSize", "0"}})),
      reads(R"({"blockSize":5000000000})", AllContexts, with(defaults, {{"blockSize", "4294967295"}})),
      fails(R"({"blockSize":"8"})", FromValue, "expected numeric value"),
      fails(R"({"quality":true})", FromValue, "invalid type: boolean `true`, expected f32"),
      fails(R"(["jpeg","custom",70,50,1,0,8,0])", FromValue, "invalid length 8, expected fewer elements in array"),
      fails("[1]", FromValue, "invalid type: integer `1`, expected a string"),
  });
}

// Besides being the expected text, this fixes the member order that the array rows and the key
// matcher's positions both follow.
const std::string kColorReplace =
    R"({"seedX":0.5,"seedY":0.5,"tolerance":32,"contiguous":true,"feather":0,"mode":"solid",)"
    R"("replaceColor":"#ff0000","hueShift":0.0,"preserveLuminance":true,"hasSeed":false})";

TEST(ColorReplaceParameters, Reads) {
  // hueShift is read without a range limit and in double precision: -1e300 comes back intact,
  // though a 32-bit float could not hold it. A null is refused for feather, so only leaving the
  // key out gives the default.
  run_rows<ColorReplaceParameters>({
      reads("{}", AllContexts, kColorReplace),
      reads("[]", AllContexts, kColorReplace),
      reads(R"({"hasSeed":true,"seedX":0.25})", AllContexts,
            with(kColorReplace, {{"seedX", "0.25"}, {"hasSeed", "true"}})),
      reads(R"({"tolerance":12.4,"seedX":1,"hueShift":-1e300})", AllContexts,
            with(kColorReplace, {{"seedX", "1.0"}, {"tolerance", "12"}, {"hueShift", "-1e300"}})),
      fails(R"({"seedY":"0.5"})", FromValue, R"(invalid type: string "0.5", expected f64)"),
      fails(R"({"feather":null})", FromValue, "expected numeric value"),
      fails(R"([0.5,0.5,32,true,0,"solid","#ff0000",0,true,false,0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
  });
}

// Positions in the order of the array form; anything but an exact key is skipped.
TEST(ColorReplaceParameters, KeyMatcher) {
  // The index in this list is the expected result, so a member added to or moved in the record
  // must be added or moved here at the same place.
  const char* keys[] = {"seedX", "seedY",        "tolerance", "contiguous",        "feather",
                        "mode",  "replaceColor", "hueShift",  "preserveLuminance", "hasSeed"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(identify_color_replace_field(keys[i]), i) << keys[i];
  // Ten, one past the last position, means no match. The near misses cover wrong capitals, a
  // trailing space and a bare prefix, so a matcher that compared loosely or by beginning alone
  // would fail here.
  for (const char* other : {"", "SeedX", "seedx", "seedX ", "seed", "replacecolor"})
    EXPECT_EQ(identify_color_replace_field(other), 10u) << other;
}

TEST(PosterizeGlitchParameters, KeepsLevelCountsAsRead) {
  const std::string defaults = R"({"rLevels":6,"gLevels":6,"bLevels":6,"bandShift":0.0,"contour":0.0})";
  // Reading does not limit the counts to a useful range: 0, 1 and 100 all come back unchanged.
  // Code that uses the record can therefore receive a level count of 0.
  run_rows<PosterizeGlitchParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"rLevels":1,"gLevels":100,"bLevels":0})", AllContexts,
            with(defaults, {{"rLevels", "1"}, {"gLevels", "100"}, {"bLevels", "0"}})),
      fails("[6,6,6,0,0,0]", FromValue, "invalid length 6, expected fewer elements in array"),
      fails(R"({"gLevels":[6]})", FromValue, "expected numeric value"),
  });
}

}  // namespace
}  // namespace qv::effects
