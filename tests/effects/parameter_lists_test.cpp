// The lists that effect parameters hold: each list and its elements in both forms, the faults
// an element can carry, and the smart masks' closed op enumeration.
#include "effects/parameter_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../json/record_runner.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;

// Every reader takes only an array: an empty one is an empty list, and nothing else counts as one.
TEST(ParameterLists, EveryReaderWantsAnArray) {
  // The lambda is generic because each reader returns a list of a different element type. It
  // relies only on what the results share: ok(), error() and an empty() on the list itself.
  auto check = [](auto reader, const char* name) {
    // All the readers run through the same lines, so the trace is what tells a failure of one from
    // a failure of another.
    SCOPED_TRACE(name);
    auto empty = reader(json::Value(json::Value::Array{}));
    // A fatal assertion here leaves only the lambda, so the readers after a failing one are still
    // checked. It must come before the dereference below.
    ASSERT_TRUE(empty.ok()) << empty.error().display();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(reader(json::Value()).error().display(), "invalid type: null, expected a sequence");
    // The runner plays no part here: the readers are called directly on values built in code, so
    // the texts carry no line or column.
    EXPECT_EQ(reader(json::Value(std::uint64_t{3})).error().display(),
              "invalid type: integer `3`, expected a sequence");
    EXPECT_EQ(reader(json::Value(json::Value::Object{})).error().display(), "invalid type: map, expected a sequence");
  };
  // The list is kept by hand. A new list reader is covered only once it gets its own call here.
  check(color_stops_from_value, "color stops");
  check(point2_list_from_value, "points 2");
  check(twist_stops_from_value, "twist stops");
  check(puppet_pins_from_value, "puppet pins");
  check(reaction_seed_points_from_value, "reaction seed points");
  check(smart_mask_regions_from_value, "smart mask regions");
  check(smart_mask_sam_prompts_from_value, "smart mask prompts");
  check(brush_strokes_from_value, "brush strokes");
  check(select_regions_from_value, "select regions");
  check(select_region_points_from_value, "select region points");
  check(liquify_anchors_from_value, "liquify anchors");
  check(locked_sparkle_positions_from_value, "locked sparkle positions");
}

// A stop must give its first two fields and may leave out the last two, in both forms.
// `[0.5,"#fff"]` is therefore complete, while `[0.5]` fails with a text that names the full count
// of 4, not the 2 that would do. Colour text is not checked at this stage: "not a colour" is kept
// as it stands.
TEST(ColorStop, RequiredPositionAndColourOptionalRest) {
  // Keys match by exact case, so "Alpha" is an unknown key that is skipped, and the stop's alpha
  // stays null. In the text row, column 6 of `[[0.5]]` is the bracket that closes the inner array,
  // the point where the shortage is known.
  run_rows<std::vector<ColorStop>>({
      reads("[]", AllContexts, "[]"),
      reads(R"([[0.5,"#fff"],{"color":"red","position":2,"alpha":null,"interp":"smooth","Alpha":1}])", AllContexts,
            R"([{"position":0.5,"color":"#fff","alpha":null,"interp":null},)"
            R"({"position":2.0,"color":"red","alpha":null,"interp":"smooth"}])"),
      reads(R"([[-1,"not a colour",0.25,null]])", AllContexts,
            R"([{"position":-1.0,"color":"not a colour","alpha":0.25,"interp":null}])"),
      fails("null", FromText, "invalid type: null, expected a sequence at line 1 column 4"),
      fails(R"(["#fff"])", FromTree, R"(invalid type: string "#fff", expected struct ColorStop)"),
      fails("[{}]", FromTree, "missing field `position`"),
      fails(R"([{"position":0}])", FromTree, "missing field `color`"),
      fails(R"([{"position":"0","color":"#000"}])", FromTree, R"(invalid type: string "0", expected f32)"),
      fails(R"([{"position":0,"color":3}])", FromTree, "invalid type: integer `3`, expected a string"),
      fails(R"([[0,"#000","1"]])", FromTree, R"(invalid type: string "1", expected f32)"),
      fails(R"([[0,"#000",1,2]])", FromTree, "invalid type: integer `2`, expected a string"),
      fails("[[]]", FromTree, "invalid length 0, expected struct ColorStop with 4 elements"),
      fails("[[0.5]]", FromTree, "invalid length 1, expected struct ColorStop with 4 elements"),
      fails(R"([[0.5]])", FromText, "invalid length 1, expected struct ColorStop with 4 elements at line 1 column 6"),
      fails(R"([[0,"#000",1,"linear",5]])", FromValue, "invalid length 5, expected fewer elements in array"),
      // Only the failing element speaks.
      fails(R"([[0,"a"],[0.5,"b"],{"position":1},[1,"c"],7])", FromTree, "missing field `color`"),
  });
}

// 1e40 is above the largest float, about 3.4e38, so it becomes infinity when narrowed. The reader
// lets that through and does not report a range error.
TEST(ColorStop, NumbersBeyondTheSinglePrecisionRangeAreKept) {
  // The struct is inspected directly because a written record would hide the result: the liquify
  // rows below show an infinite radius written as null, which for alpha would look the same as a
  // value that was never given.
  auto stops = color_stops_from_value(*json::parse(R"([[1e40,"#000",-1e40]])"));
  ASSERT_TRUE(stops.ok()) << stops.error().display();
  // The sign is tested apart from isinf, which is true for both infinities.
  EXPECT_TRUE(std::isinf((*stops)[0].position) && (*stops)[0].position > 0);
  EXPECT_TRUE(std::isinf(*(*stops)[0].alpha) && *(*stops)[0].alpha < 0);
}

// Unlike a colour stop, these two types have a default for each field, so an array may end early
// and an empty object is valid. Only an array that is too long, or a value of the wrong type,
// fails.
TEST(Point2AndTwistStop, ShortArraysTakeDefaults) {
  // `[3]` fills x and leaves y at 0. In the last element the capital "X" is not a known key, so x
  // stays 0 and the 4 is dropped. Null does not stand for a missing coordinate: it is an error.
  run_rows<std::vector<Point2>>({
      reads(R"([[3],{},{"X":4,"y":-2}])", AllContexts, R"([{"x":3.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":-2.0}])"),
      fails("[[1,2,3]]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails(R"([{"x":null}])", FromTree, "invalid type: null, expected f32"),
      fails("[true]", FromTree, "invalid type: boolean `true`, expected struct Point2"),
  });
  // Array slots follow the field order v, then angleDeg, whatever order an object uses. `[1]` is
  // therefore v 1 with angle 0, and the object that names angleDeg first is still written with v
  // in front.
  run_rows<std::vector<TwistStop>>({
      reads(R"([{"angleDeg":45,"v":0.25},[1]])", AllContexts,
            R"([{"v":0.25,"angleDeg":45.0},{"v":1.0,"angleDeg":0.0}])"),
      fails("[[0,1,2]]", FromValue, "invalid length 3, expected fewer elements in array"),
  });
}

// Defaults fill only what is absent. A value that is present must have the exact type, so 1 is not
// taken for true, and 5 in the first slot fails because the id is a string.
TEST(PuppetPin, DefaultsAndStrictTypes) {
  // The pin that both `{}` and `[]` must give, with its nine fields in array order. The full array
  // row follows the same order, and its tenth element is what makes the too-long row fail.
  const std::string pin =
      R"({"id":"","restX":0.5,"restY":0.5,"x":0.5,"y":0.5,"rotationDeg":0.0,"rotationMode":"manual","depth":0.0,)"
      R"("fixed":false})";
  run_rows<std::vector<PuppetPin>>({
      reads("[{},[]]", AllContexts, "[" + pin + "," + pin + "]"),
      reads(R"([["p1",0,1,0.25,0.75,90,"auto",2,true]])", AllContexts,
            R"([{"id":"p1","restX":0.0,"restY":1.0,"x":0.25,"y":0.75,"rotationDeg":90.0,"rotationMode":"auto",)"
            R"("depth":2.0,"fixed":true}])"),
      fails(R"([{"fixed":1}])", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails("[[5]]", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"([["p",0,0,0,0,0,"manual",0,false,0]])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails("[null]", FromTree, "invalid type: null, expected struct PuppetPin"),
  });
}

// An empty object and an empty array both give the full set of defaults. The polarity is a plain
// signed number: -1 is kept, not clamped.
TEST(ReactionSeedPoint, Defaults) {
  const std::string seed = R"({"x":0.5,"y":0.5,"radius":0.02,"polarity":1.0})";
  run_rows<std::vector<ReactionSeedPoint>>({
      reads("[{},[]]", AllContexts, "[" + seed + "," + seed + "]"),
      reads(R"([[0.1,0.2,0.3,-1]])", AllContexts, R"([{"x":0.1,"y":0.2,"radius":0.3,"polarity":-1.0}])"),
      fails("[[0,0,0,0,0]]", FromValue, "invalid length 5, expected fewer elements in array"),
  });
}

// The op is a closed set, checked while reading, unlike the free text that strokes and select
// regions carry. It comes either as plain text or as a map whose one key is the name and whose
// value must be null.
TEST(SmartMaskPromptOp, TextOrSingleKeyMap) {
  // Stands for the value beside the key in the map form. Null is the one content accepted for a
  // name that carries no data.
  const json::Value null_entry;
  const json::Value one(std::uint64_t{1});
  EXPECT_EQ(*identify_smart_mask_prompt_op("subtract"), SmartMaskPromptOp::Subtract);
  EXPECT_EQ(*identify_smart_mask_prompt_op("add", &null_entry), SmartMaskPromptOp::Add);
  // Case counts: "Add" is a different, unknown name. The message lists the accepted names, so
  // adding an op changes this text too.
  EXPECT_EQ(identify_smart_mask_prompt_op("Add").error().display(),
            "unknown variant `Add`, expected `add` or `subtract`");
  // A known name is not enough: with a value of 1 beside it the op is still refused.
  EXPECT_EQ(identify_smart_mask_prompt_op("add", &one).error().display(), "invalid type: integer `1`, expected unit");

  // The argument is raw JSON, so a text op brings its own quotes while null, a number or a map go
  // in bare.
  auto prompt = [](const char* op) { return std::string(R"([{"op":)") + op + "}]"; };
  // Both input forms are expected to give this one record: the map form is written back as plain
  // text.
  const std::string subtract = R"([{"id":"","op":"subtract","x":0.0,"y":0.0}])";
  // Order of checks in the map form: the number of keys comes first, so `{}` and a two-key map
  // fail alike even when the names are good, and only then is the value beside the key looked at.
  run_rows<std::vector<SmartMaskSamPrompt>>({
      reads(prompt(R"("subtract")"), AllContexts, subtract),
      reads(prompt(R"({"subtract":null})"), AllContexts, subtract),
      fails(prompt(R"("Subtract")"), FromTree, "unknown variant `Subtract`, expected `add` or `subtract`"),
      fails(prompt("null"), FromTree, "invalid type: null, expected string or map"),
      fails(prompt("0"), FromTree, "invalid type: integer `0`, expected string or map"),
      fails(prompt("{}"), FromTree, "invalid value: map, expected map with a single key"),
      fails(prompt(R"({"add":null,"subtract":null})"), FromTree, "invalid value: map, expected map with a single key"),
      fails(prompt(R"({"add":1})"), FromTree, "invalid type: integer `1`, expected unit"),
  });
}

// Both types share the op and its default "add", but name their coordinates differently: seedX and
// seedY for a region, x and y for a prompt.
TEST(SmartMaskRegionAndPrompt, DefaultsAndArrayForm) {
  const std::string region = R"({"id":"","op":"add","seedX":0.0,"seedY":0.0})";
  run_rows<std::vector<SmartMaskRegion>>({
      reads("[{},[]]", AllContexts, "[" + region + "," + region + "]"),
      reads(R"([["r1","subtract",0.25,0.75]])", AllContexts,
            R"([{"id":"r1","op":"subtract","seedX":0.25,"seedY":0.75}])"),
      fails(R"([["r1","add",0,0,0]])", FromValue, "invalid length 5, expected fewer elements in array"),
      fails("[3]", FromTree, "invalid type: integer `3`, expected struct SmartMaskRegion"),
  });
  // The map form of the op also works inside an array element: `["q",{"add":null},1]` gives x 1
  // and leaves y at 0. "SEED" is unknown, so its text value raises no type error.
  run_rows<std::vector<SmartMaskSamPrompt>>({
      reads(R"([{"id":"p","x":3,"SEED":"no"},["q",{"add":null},1]])", AllContexts,
            R"([{"id":"p","op":"add","x":3.0,"y":0.0},{"id":"q","op":"add","x":1.0,"y":0.0}])"),
      fails(R"([["p","add",0,0,0]])", FromValue, "invalid length 5, expected fewer elements in array"),
  });
}

// A stroke has eleven fields, all with defaults, so the twelfth element of the last array is the
// first one too many. The colour is text only: the array of four numbers that paper rip takes is
// refused here.
TEST(BrushStroke, DefaultsUnitAndLength) {
  const std::string stroke =
      R"({"strokeId":"","x":0.0,"y":0.0,"size":8.0,"sizeUnit":"%","hardness":0.7,"color":"#ffffff","opacity":1.0,)"
      R"("angle":0.0,"shape":"round","mode":"normal"})";
  run_rows<std::vector<BrushStroke>>({
      reads("[{},[]]", AllContexts, "[" + stroke + "," + stroke + "]"),
      // Units, shapes and modes are kept as given for the brush effect to judge.
      reads(R"([{"sizeUnit":"px","shape":"star","mode":"Burn"},{"sizeUnit":"cm"}])", FromValue,
            R"([{"strokeId":"","x":0.0,"y":0.0,"size":8.0,"sizeUnit":"px","hardness":0.7,"color":"#ffffff",)"
            R"("opacity":1.0,"angle":0.0,"shape":"star","mode":"Burn"},)"
            R"({"strokeId":"","x":0.0,"y":0.0,"size":8.0,"sizeUnit":"cm","hardness":0.7,"color":"#ffffff",)"
            R"("opacity":1.0,"angle":0.0,"shape":"round","mode":"normal"}])"),
      fails(R"([["s",0,0,8,"%",0.7,"#fff",1,0,"round","normal",0]])", FromValue,
            "invalid length 12, expected fewer elements in array"),
      fails(R"([{"color":[255,255,255,255]}])", FromTree, "invalid type: sequence, expected a string"),
  });
}

// The tolerance is the one lenient number here. It is rounded and clamped to an unsigned 32-bit
// range: 12.5 gives 13, -4 gives 0 and 1e12 gives 4294967295. Null and text still fail, with the
// message the paper rip seed has.
TEST(SelectRegion, DefaultsLenientToleranceAndNestedPoints) {
  // Builds the expected record from JSON fragments. Tolerance comes first because most rows change
  // only that, and the points default to an empty list.
  auto region = [](const std::string& tolerance, const std::string& points = "[]") {
    return R"([{"id":"","op":"add","regionType":"wand","points":)" + points +
           R"(,"seedX":0.5,"seedY":0.5,"tolerance":)" + tolerance + R"(,"contiguous":true}])";
  };
  // The op here is plain text, so the map form that smart masks accept fails as a map where a
  // string is due. In the text row, column 21 is the bracket that closes the short point `[1]`,
  // not the end of the region.
  run_rows<std::vector<SelectRegion>>({
      reads("[{}]", AllContexts, region("32")),
      reads("[[]]", AllContexts, region("32")),
      reads(R"([{"tolerance":12.5}])", FromTree, region("13")),
      reads(R"([{"tolerance":-4}])", FromTree, region("0")),
      reads(R"([{"tolerance":1e12}])", FromTree, region("4294967295")),
      reads(R"([{"points":[[1,2],{"y":4,"x":3.5}]}])", AllContexts,
            region("32", R"([{"x":1.0,"y":2.0},{"x":3.5,"y":4.0}])")),
      reads(R"([["s","subtract","polygon",[],0,1,7,false]])", AllContexts,
            R"([{"id":"s","op":"subtract","regionType":"polygon","points":[],"seedX":0.0,"seedY":1.0,)"
            R"("tolerance":7,"contiguous":false}])"),
      fails(R"([{"tolerance":null}])", FromTree, "expected numeric value"),
      fails(R"([{"tolerance":"12"}])", FromTree, "expected numeric value"),
      fails(R"([{"contiguous":1}])", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"([{"op":{"add":null}}])", FromTree, "invalid type: map, expected a string"),
      fails(R"([{"points":null}])", FromTree, "invalid type: null, expected a sequence"),
      // A bad point fails the whole list of regions with the point's own text.
      fails(R"([{},{"points":[[0,0],[1]]}])", FromTree, "invalid length 1, expected struct Point with 2 elements"),
      fails(R"([{"points":[[0,0],[1]]}])", FromText,
            "invalid length 1, expected struct Point with 2 elements at line 1 column 21"),
      fails(R"([["","add","wand",[],0,0,32,true,0]])", FromValue, "invalid length 9, expected fewer elements in array"),
  });
}

// This type has no defaults, unlike Point2, and holds doubles: 1e300 survives, where a
// single-precision field would turn it into infinity. A capital "X" does not count as x, so the
// row that has it reports x as missing.
TEST(Point, BothCoordinatesRequired) {
  run_rows<std::vector<Point>>({
      reads(R"([[1,-2],{"x":0.25,"y":1e300}])", AllContexts, R"([{"x":1.0,"y":-2.0},{"x":0.25,"y":1e300}])"),
      fails("[{}]", FromTree, "missing field `x`"),
      fails(R"([{"x":1}])", FromTree, "missing field `y`"),
      fails(R"([{"y":1,"X":1}])", FromTree, "missing field `x`"),
      fails("[[]]", FromTree, "invalid length 0, expected struct Point with 2 elements"),
      fails("[[1]]", FromTree, "invalid length 1, expected struct Point with 2 elements"),
      fails("[[1,2,3]]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails(R"([[1,"2"]])", FromTree, R"(invalid type: string "2", expected f64)"),
      fails("[5]", FromTree, "invalid type: integer `5`, expected struct Point"),
  });
}

// The kind is the first array slot, so `["twirl"]` is enough to choose it. It is not checked
// against a list: "melt" is kept. A radius of 1e40 becomes infinite and is written as null.
TEST(LiquifyAnchor, KindFirstAndDefaults) {
  // The tail of a record, without its opening brace: each expected element writes the brace and
  // its kind in front, and this closes it.
  const std::string rest = R"("x":0.0,"y":0.0,"dx":0.0,"dy":0.0,"radius":8.0,"strength":1.0})";
  run_rows<std::vector<LiquifyAnchor>>({
      reads(R"([["twirl"],[],{}])", AllContexts,
            R"([{"kind":"twirl",)" + rest + R"(,{"kind":"forward_warp",)" + rest + R"(,{"kind":"forward_warp",)" +
                rest + "]"),
      reads(R"([{"kind":"melt","dx":-3,"radius":1e40}])", FromValue,
            R"([{"kind":"melt","x":0.0,"y":0.0,"dx":-3.0,"dy":0.0,"radius":null,"strength":1.0}])"),
      fails(R"([["pucker",0,0,0,0,8,1,0]])", FromValue, "invalid length 8, expected fewer elements in array"),
      fails("[[0]]", FromTree, "invalid type: integer `0`, expected a string"),
  });
}

// x and y are required and the two sizes optional, so two elements are enough, yet the message for
// one element speaks of 4. A null in the third slot keeps the place of uSize so that the fourth
// can still set uIntensity.
TEST(LockedSparklePosition, TwoToFourElements) {
  run_rows<std::vector<LockedSparklePosition>>({
      reads("[[1,2]]", AllContexts, R"([{"x":1.0,"y":2.0,"uSize":null,"uIntensity":null}])"),
      reads(R"([[1,2,null,0.5],{"y":4,"x":3,"uSize":2,"uIntensity":null}])", AllContexts,
            R"([{"x":1.0,"y":2.0,"uSize":null,"uIntensity":0.5},{"x":3.0,"y":4.0,"uSize":2.0,"uIntensity":null}])"),
      fails("[{}]", FromTree, "missing field `x`"),
      fails(R"([{"x":0}])", FromTree, "missing field `y`"),
      fails("[[1]]", FromTree, "invalid length 1, expected struct LockedSparklePosition with 4 elements"),
      fails("[[1,2,3,4,5]]", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"([{"x":0,"y":0,"uSize":"big"}])", FromTree, R"(invalid type: string "big", expected f32)"),
      fails(R"(["here"])", FromTree, R"(invalid type: string "here", expected struct LockedSparklePosition)"),
  });
}

}  // namespace
}  // namespace qv::effects
