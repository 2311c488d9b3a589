/*
 * Checks the reading of text parameters, from single fields up to the nested transform, against
 * one compact defaults text. Rows of accepted input state their difference from the defaults
 * through with, which replaces whole values, nested objects included. Rows of rejected input pin
 * the exact message, and the same bad color is tried from a tree and from text to show that the
 * text reading adds the position.
 */
#include "effects/primitive/text.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Must stay above kTextDefaults, which copies it while being initialised; within one source file
// such constants are set up in the order they are defined.
const std::string kCentred =
    R"({"translate":{"x":0.5,"y":0.5},"rotate":0.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.5,"y":0.5}})";
// The top-level anchor has to come before transform, which holds an anchor of its own. For this
// key with takes the first match after a comma, so the other order would make it change the nested
// point.
const std::string kTextDefaults =
    R"({"text":"","fontFamily":"","fontSizePx":64.0,"fontSizeUnit":"px","tracking":0.0,"italic":false,"weight":400,)"
    R"("color":"#FFFFFF","anchor":"center","lineHeight":1.2,"letterCase":"none","underline":false,)"
    R"("strikethrough":false,"baselineShift":0.0,"textAlign":"left","typewriter":1.0,"scrollAxis":"none",)"
    R"("scrollPhase":0.0,"transform":)" +
    kCentred + R"(,"lockAspect":false})";

// Numbers are compared as the record writes them, so a font size of 10 is expected back as 10.0,
// while weight is a whole number: 99.5 becomes 100 and -1 becomes 0. Points inside a transform may
// be given as pairs, [0.25,0.75] standing for x and y. In the position case, the value 1 in
// {"color":1} is the tenth character, hence column 10. The last row gives 21 values to a record of
// 20 fields.
TEST(TextParameters, Reads) {
  run_rows<TextParameters>({
      reads("{}", AllContexts, kTextDefaults),
      reads("[]", AllContexts, kTextDefaults),
      reads(R"(["Hello","Inter",10,"%"])", AllContexts,
            with(kTextDefaults, {{"text", R"("Hello")"},
                                 {"fontFamily", R"("Inter")"},
                                 {"fontSizePx", "10.0"},
                                 {"fontSizeUnit", R"("%")"}})),
      // The layout texts are free: the text effect decides what an unknown one means.
      reads(R"({"textAlign":"justify","letterCase":"UPPER","anchor":"middle","scrollAxis":"diagonal"})", AllContexts,
            with(kTextDefaults, {{"anchor", R"("middle")"},
                                 {"letterCase", R"("UPPER")"},
                                 {"textAlign", R"("justify")"},
                                 {"scrollAxis", R"("diagonal")"}})),
      reads(R"({"weight":99.5})", AllContexts, with(kTextDefaults, {{"weight", "100"}})),
      reads(R"({"weight":-1})", AllContexts, with(kTextDefaults, {{"weight", "0"}})),
      reads(R"({"weight":700,"transform":{"translate":[0.25,0.75],"rotate":90,"scale":[2,-1],"anchor":[0,1]}})",
            AllContexts,
            with(kTextDefaults, {{"weight", "700"},
                                 {"transform", R"({"translate":{"x":0.25,"y":0.75},"rotate":90.0,)"
                                               R"("scale":{"x":2.0,"y":-1.0},"anchor":{"x":0.0,"y":1.0}})"}})),
      fails(R"({"weight":"700"})", FromTree, "expected numeric value"),
      fails(R"({"weight":true})", FromTree, "expected numeric value"),
      fails(R"({"fontSizePx":"64"})", FromTree, R"(invalid type: string "64", expected f32)"),
      fails(R"({"color":1})", FromTree, "invalid type: integer `1`, expected a string"),
      fails(R"({"color":1})", FromText, "invalid type: integer `1`, expected a string at line 1 column 10"),
      // A given transform holds all four of its keys.
      fails(R"({"transform":{"translate":[0.5,0.5],"rotate":0,"scale":[1,1]}})", FromTree, "missing field `anchor`"),
      fails(R"({"transform":{"translate":[0.5,0.5],"rotate":0,"scale":[1,"1"],"anchor":[0,0]}})", FromTree,
            R"(invalid type: string "1", expected f32)"),
      fails(R"({"transform":null})", FromTree, "invalid type: null, expected struct Transform"),
      fails(R"(["","",64,"px",0,false,400,"#FFFFFF","center",1.2,"none",false,false,0,"left",1,"none",0,)"
            R"({"translate":[0.5,0.5],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]},false,0])",
            FromValue, "invalid length 21, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
