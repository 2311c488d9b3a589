/*
 * Checks how a resolution record is read from JSON. Table rows pair an input text, and the
 * contexts it is read in, with either the whole expected record or the exact error message.
 * Successful rows start from one defaults text and override just the keys that should differ, so a
 * field that changes by accident fails the row too. A second test pins the numbers the key matcher
 * gives to keys.
 */
#include "effects/transform/resolution.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Key order matters: the array form fills fields in this order, so ["original",0.5,10,20] sets
// mode, percentage, width and height and leaves the rest at these values.
const std::string kResolutionDefaults =
    R"({"mode":"percentage","percentage":1.0,"width":0,"height":0,"lockAspect":true,"aspectRatioPreset":null,)"
    R"("aspectOrientation":null,"filter":"lanczos3","fitToSize":true,"fillMode":"transparent","fillColor":"#000000"})";

TEST(ResolutionParameters, Reads) {
  // Sizes are rounded and held to the unsigned 32-bit range: 800.4 gives 800, 1919.5 gives 1920
  // and 4294967296 gives 4294967295. The -5 becomes 0, which equals the default and so needs no
  // override. Null passes for aspectRatioPreset but not for height, lockAspect or fillColor.
  run_rows<ResolutionParameters>({
      reads("{}", AllContexts, kResolutionDefaults),
      reads("[]", AllContexts, kResolutionDefaults),
      // Nothing is clamped and no text checked when read.
      reads(R"({"mode":"Fixed","percentage":9,"lockAspect":false,"aspectRatioPreset":null,"filter":"sinc"})",
            AllContexts,
            with(kResolutionDefaults,
                 {{"mode", R"("Fixed")"}, {"percentage", "9.0"}, {"lockAspect", "false"}, {"filter", R"("sinc")"}})),
      reads(
          R"({"mode":"fixed","width":800.4,"height":1919.5,"aspectRatioPreset":"16:9","aspectOrientation":"portrait"})",
          AllContexts,
          with(kResolutionDefaults, {{"mode", R"("fixed")"},
                                     {"width", "800"},
                                     {"height", "1920"},
                                     {"aspectRatioPreset", R"("16:9")"},
                                     {"aspectOrientation", R"("portrait")"}})),
      reads(R"({"width":4294967296,"height":-5})", AllContexts, with(kResolutionDefaults, {{"width", "4294967295"}})),
      reads(R"(["original",0.5,10,20])", AllContexts,
            with(kResolutionDefaults,
                 {{"mode", R"("original")"}, {"percentage", "0.5"}, {"width", "10"}, {"height", "20"}})),
      fails(R"({"width":"800"})", FromTree, "expected numeric value"),
      fails(R"({"height":null})", FromTree, "expected numeric value"),
      fails(R"({"lockAspect":null})", FromTree, "invalid type: null, expected a boolean"),
      fails(R"({"aspectRatioPreset":16})", FromTree, "invalid type: integer `16`, expected a string"),
      fails(R"({"aspectRatioPreset":16})", FromText,
            "invalid type: integer `16`, expected a string at line 1 column 23"),
      fails(R"({"fillColor":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"(["percentage",1,0,0,true,null,null,"lanczos3",true,"transparent","#000000",null])", FromValue,
            "invalid length 12, expected fewer elements in array"),
  });
}

TEST(ResolutionParameters, IdentifiesItsKeys) {
  EXPECT_EQ(identify_resolution_field("mode"), 0u);
  EXPECT_EQ(identify_resolution_field("fillColor"), 10u);
  // Matching is case-sensitive; 11 is one past the last field number and stands for no match.
  EXPECT_EQ(identify_resolution_field("Mode"), 11u);
}

}  // namespace
}  // namespace qv::effects
