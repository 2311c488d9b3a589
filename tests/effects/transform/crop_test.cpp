/*
 * Checks how a crop record is read from JSON, with its nested transform and canvas turn, and how
 * its keys map to field numbers. The expected records are variations of one default text, and
 * refused input is matched by its exact error.
 */
#include "effects/transform/crop.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Eight fields whose order is also their position in the array form and their number in
// identify_crop_field, from transform at 0 to flipVertical at 7.
const std::string kCropDefaults =
    R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.5,"y":0.5}},)"
    R"("lockAspect":false,"aspectRatioPreset":"freeform","aspectOrientation":"landscape","gridOverlay":"off",)"
    R"("canvasRotate":"none","flipHorizontal":false,"flipVertical":false})";

TEST(CropParameters, Reads) {
  // The record's own fields may be left out, but a transform that is given must be whole: without
  // rotate it fails and takes no default. Its points may be arrays or objects, and a turn given as
  // a map is expected back as the plain name. An array of four sets the first four fields, and one
  // of nine is too long. Read from text, an error also gets a position: column 22 is the closing
  // quote of "CW90".
  run_rows<CropParameters>({
      reads("{}", AllContexts, kCropDefaults),
      reads("[]", AllContexts, kCropDefaults),
      reads(R"({"canvasRotate":"cw90","gridOverlay":"thirds","flipVertical":true})", AllContexts,
            with(kCropDefaults,
                 {{"gridOverlay", R"("thirds")"}, {"canvasRotate", R"("cw90")"}, {"flipVertical", "true"}})),
      reads(R"({"canvasRotate":{"half180":null}})", AllContexts,
            with(kCropDefaults, {{"canvasRotate", R"("half180")"}})),
      reads(R"([{"translate":[0.25,0.5],"rotate":-15,"scale":[0.5,0.5],"anchor":[0.5,0.5]},true,"16:9","portrait"])",
            AllContexts,
            with(kCropDefaults, {{"transform", R"({"translate":{"x":0.25,"y":0.5},"rotate":-15.0,)"
                                               R"("scale":{"x":0.5,"y":0.5},"anchor":{"x":0.5,"y":0.5}})"},
                                 {"lockAspect", "true"},
                                 {"aspectRatioPreset", R"("16:9")"},
                                 {"aspectOrientation", R"("portrait")"}})),
      fails(R"({"canvasRotate":"CW90"})", FromTree,
            "unknown variant `CW90`, expected one of `none`, `cw90`, `half180`, `ccw90`"),
      fails(R"({"canvasRotate":"CW90"})", FromText,
            "unknown variant `CW90`, expected one of `none`, `cw90`, `half180`, `ccw90` at line 1 column 22"),
      fails(R"({"canvasRotate":{"cw90":1}})", FromValue, "invalid type: integer `1`, expected unit"),
      fails(R"({"canvasRotate":{}})", FromValue, "invalid value: map, expected map with a single key"),
      fails(R"({"canvasRotate":null})", FromValue, "invalid type: null, expected string or map"),
      fails(R"({"transform":{"translate":[0.5,0.5],"scale":[1,1],"anchor":[0.5,0.5]}})", FromTree,
            "missing field `rotate`"),
      fails(R"({"gridOverlay":false})", FromTree, "invalid type: boolean `false`, expected a string"),
      fails(R"({"flipHorizontal":"true"})", FromTree, R"(invalid type: string "true", expected a boolean)"),
      fails(R"([{"translate":[0.5,0.5],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]},false,"a","b","c","none",false,)"
            R"(false,0])",
            FromValue, "invalid length 9, expected fewer elements in array"),
  });
}

// Keys are matched whole. "flip" begins two of the names yet matches neither, and an unknown key
// gives 8, one past the last field's number.
TEST(CropParameters, IdentifiesItsKeys) {
  EXPECT_EQ(identify_crop_field("transform"), 0u);
  EXPECT_EQ(identify_crop_field("flipVertical"), 7u);
  EXPECT_EQ(identify_crop_field("flip"), 8u);
}

}  // namespace
}  // namespace qv::effects
