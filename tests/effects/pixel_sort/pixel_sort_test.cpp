/*
 * Pins how pixel sort parameters come out of JSON and which position each key has in the array
 * form. A table of rows drives the reader: each row pairs an input with the full record it must
 * give, or with the exact error text. The expected records are built by patching single keys into
 * one shared default record, so a field that changes without being named in a row shows up as a
 * difference. Two smaller tests check the error prefix that callers see and the lookup from key to
 * position, which must agree with the order of the array form.
 */
#include "effects/pixel_sort/pixel_sort.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// The record that an empty object and an empty array both read to. It is compared as text, so
// number formatting counts: float fields carry a fraction (`50.0`) while the integer seeds and
// octaves do not (`0`). A new or reordered field has to be changed here, in the array below and in
// the expected positions at the end together.
const std::string kDefaults =
    R"({"sortBy":"","order":"","inverse":false,"mirror":false,"mirrorKnee":50.0,"onlySorted":false,)"
    R"("target":"","trigger":"","thresholdLower":0.0,"thresholdUpper":0.0,"intervalMode":"",)"
    R"("maxLength":0.0,"minLength":0.0,"maxLengthUnit":"%","minLengthUnit":"%","randomOffset":0.0,)"
    R"("intervalLength":0.0,"intervalLengthUnit":"%","intervalLengthVariance":100.0,"intervalSeed":0,)"
    R"("intervalShift":0.0,"pathMode":"","angle":0.0,"intervalThickness":1.0,"intervalThicknessUnit":"px",)"
    R"("wavelength":0.0,"wavelengthUnit":"px","amplitude":0.0,"amplitudeUnit":"px","origin":0.0,)"
    R"("pathScale":0.0,"xOrigin":0.0,"yOrigin":0.0,"pathStartX":0.15,"pathStartY":0.5,"pathControl1X":null,)"
    R"("pathControl1Y":null,"pathControl2X":null,"pathControl2Y":null,"pathEndX":0.85,"pathEndY":0.5,)"
    R"("pathWidth":24.0,"pathWidthUnit":"px","pathDirection":"forward","pathFalloff":0.0,)"
    R"("pathWaveAmplitude":0.0,"pathWaveAmplitudeUnit":"px","pathWaveFrequency":3.0,"pathWavePhase":0.0,)"
    R"("pathShear":0.0,"pathStartWidth":100.0,"pathEndWidth":100.0,"pathStartFeather":0.0,)"
    R"("pathEndFeather":0.0,"blastOriginX":0.0,"blastOriginY":0.0,"sweepOriginX":0.0,"sweepOriginY":0.0,)"
    R"("sweepExponent":0.0,"sweepMirror":false,"rainAngle":0.0,"rainNoiseScale":0.0,)"
    R"("rainNoiseAmplitude":0.0,"rainNoiseAmplitudeUnit":"px","rainSeed":0,"dipoleAX":0.0,"dipoleAY":0.0,)"
    R"("dipoleBX":0.0,"dipoleBY":0.0,"dipoleSign":"","karmanSpacing":0.0,"karmanRadius":0.0,)"
    R"("karmanStrength":0.0,"karmanOffset":0.0,"obstacleX":0.0,"obstacleY":0.0,"obstacleRadius":0.0,)"
    R"("fieldTightness":0.0,"fieldScale":0.0,"fieldScaleUnit":"px","fieldOctaves":0,"fieldSeed":0,)"
    R"("sourceBlur":0.0,"sourceBlurUnit":"px","curveSmoothness":100.0,"continuousStreamlines":false,)"
    R"("streamlineStyle":"","smoothing":0.0,"intervalBlur":0.0,"pathAntialias":20.0,"feather":false,)"
    R"("featherKnee":20.0,"featherOpacity":0.0,"featherStart":0.0,"featherMid":0.0,"featherEnd":0.0,)"
    R"("gradient":false,"palette":"quorvane","stops":[],"colorSpace":"oklab","quantity":0.0})";

// The defaults in array form, one element too many: every position holds its field's type.
const std::string kDefaultsAndOneMore =
    R"(["","",false,false,50.0,false,"","",0.0,0.0,"",0.0,0.0,"%","%",0.0,0.0,"%",100.0,0,0.0,"",0.0,1.0,)"
    R"("px",0.0,"px",0.0,"px",0.0,0.0,0.0,0.0,0.15,0.5,null,null,null,null,0.85,0.5,24.0,"px","forward",)"
    R"(0.0,0.0,"px",3.0,0.0,0.0,100.0,100.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,false,0.0,0.0,0.0,"px",0,0.0,0.0,)"
    R"(0.0,0.0,"",0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,"px",0,0,0.0,"px",100.0,false,"",0.0,0.0,20.0,false,)"
    R"(20.0,0.0,0.0,0.0,0.0,false,"quorvane",[],"oklab",0.0,0])";

// Array elements fill fields from the front and the rest keep their defaults, so five elements
// reach `mirrorKnee` and stop there. Lenient seeds round and clamp to 32 unsigned bits: 2.5 gives
// 3, 1e12 gives 4294967295, and -7 gives 0, which equals the default and therefore needs no patch.
// `fieldOctaves` refuses even 3.0, because its type is checked before its value.
TEST(PixelSortParameters, ReadsAsGiven) {
  // Text input appends the place of the failure to the message: in the `pathControl1Y` row, column
  // 22 is the closing quote of the refused string. The tree contexts have no position to report,
  // so their messages end earlier.
  run_rows<PixelSortParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"(["brightness","desc",true,true,10])", AllContexts,
            with(kDefaults, {{"sortBy", R"("brightness")"},
                             {"order", R"("desc")"},
                             {"inverse", "true"},
                             {"mirror", "true"},
                             {"mirrorKnee", "10.0"}})),
      // No range, no list of texts; a key in another case is not a key.
      reads(R"({"thresholdUpper":1000,"pathWidth":-4,"sortBy":"Hue?","SortBy":"x","maxLengthUnit":"px",)"
            R"("sourceBlurUnit":"percent"})",
            AllContexts,
            with(kDefaults, {{"sortBy", R"("Hue?")"},
                             {"thresholdUpper", "1000.0"},
                             {"maxLengthUnit", R"("px")"},
                             {"pathWidth", "-4.0"},
                             {"sourceBlurUnit", R"("percent")"}})),
      // The path controls are optional: null is no value, as an absent key is.
      reads(R"({"pathControl1X":null,"pathControl2Y":0.25})", AllContexts,
            with(kDefaults, {{"pathControl2Y", "0.25"}})),
      // The three seeds are lenient; the octaves a strict i32.
      reads(R"({"intervalSeed":2.5,"rainSeed":-7,"fieldSeed":1e12,"fieldOctaves":-2147483648})", AllContexts,
            with(kDefaults, {{"intervalSeed", "3"}, {"fieldOctaves", "-2147483648"}, {"fieldSeed", "4294967295"}})),
      reads(
          R"({"stops":[{"position":0,"color":"#000"},[1,"#fff",0.5]]})", AllContexts,
          with(
              kDefaults,
              {{"stops",
                R"([{"position":0.0,"color":"#000","alpha":null,"interp":null},{"position":1.0,"color":"#fff","alpha":0.5,"interp":null}])"}})),
      fails(R"({"fieldOctaves":3.0})", FromValue | FromBuffered, "invalid type: floating point `3.0`, expected i32"),
      fails(R"({"fieldOctaves":2147483648})", FromValue | FromBuffered,
            "invalid value: integer `2147483648`, expected i32"),
      fails(R"({"intervalSeed":"3"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"sortBy":null})", FromValue | FromBuffered, "invalid type: null, expected a string"),
      fails(R"({"inverse":1})", FromValue | FromBuffered, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"stops":null})", FromValue | FromBuffered, "invalid type: null, expected a sequence"),
      fails(R"({"stops":[{"position":0,"color":"#000"},{"position":1}]})", FromValue | FromBuffered,
            "missing field `color`"),
      fails(R"({"pathControl1Y":"0.5"})", FromText, "invalid type: string \"0.5\", expected f32 at line 1 column 22"),
      fails(kDefaultsAndOneMore, FromValue, "invalid length 102, expected fewer elements in array"),
  });
}

// Goes through the effect's row instead of the bare reader, which puts the effect's own prefix in
// front of the reader's message.
TEST(PixelSortParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "pixel_sort", R"({"fieldOctaves":1.5})"),
            "Invalid pixel sort parameters: invalid type: floating point `1.5`, expected i32");
}

// The key table is the array form's order: `sortBy` first, `quantity` the 101st.
TEST(PixelSortParameters, KeysNameTheirPositions) {
  // Positions count from zero, so the last of 101 fields is 100.
  EXPECT_EQ(pixel_sort_param_field_from_str("sortBy"), 0u);
  EXPECT_EQ(pixel_sort_param_field_from_str("pathControl1X"), 35u);
  EXPECT_EQ(pixel_sort_param_field_from_str("stops"), 98u);
  EXPECT_EQ(pixel_sort_param_field_from_str("quantity"), 100u);
  // An unknown key yields 101, one past the last position, and not an error. Matching is exact:
  // another case, a prefix such as `sort` or a trailing space all miss, and so does `effectType`,
  // which is not a field of this record.
  for (const char* other : {"SortBy", "sortby", "sort", "sortBy ", "", "effectType"})
    EXPECT_EQ(pixel_sort_param_field_from_str(other), 101u) << other;
}

}  // namespace
}  // namespace qv::effects
