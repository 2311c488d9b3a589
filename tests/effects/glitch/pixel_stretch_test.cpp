/*
 * Reads pixel stretch parameters from JSON objects and arrays, and compares either the whole
 * resulting record, as JSON text, or the exact error. Each row names the reading routes it covers,
 * because one mistake can be worded differently by route: reading from text adds a position. Most
 * accepted rows take one shared default text and replace the members they expect to change, so a
 * member that changes by accident fails the row too.
 */
#include "effects/glitch/pixel_stretch.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Members stand in the order in which an array fills them, so moving or adding one also shifts the
// positional rows below. A null startFeather or endFeather records that none was given, which is
// distinct from a given 0.0.
const std::string kPixelStretchDefaults =
    R"({"corners":[{"x":0.35,"y":0.25},{"x":0.65,"y":0.25},{"x":0.65,"y":0.75},{"x":0.35,"y":0.75}],)"
    R"("edgeHandles":null,"baseEdge":2,"extent":1.0,"sampleOffset":0.0,"sampleOffsetUnit":"%","feather":0.0,)"
    R"("featherUnit":"%","startFeather":null,"endFeather":null,"startFeatherUnit":null,"endFeatherUnit":null,)"
    R"("band":0.0,"bandUnit":"%","bandTaps":1,"bilinear":true,"twistStops":[],"twistInterp":"linear"})";

// Values are converted but hardly judged here. A baseEdge of 2.5 rounds to 3 and -4 is held at 0,
// while an extent of -1 and the spelling SMOOTH come through unchanged. Keys match by case, so
// Extent is passed over and extent stays 1.0.
TEST(PixelStretchParameters, Reads) {
  // The record has 18 members, so an array of 19 is refused. Null is accepted for edgeHandles and
  // startFeatherUnit but refused for corners and sampleOffsetUnit. The text row's column 13 is the
  // closing quote of the value "1".
  run_rows<PixelStretchParameters>({
      reads("{}", AllContexts, kPixelStretchDefaults),
      reads("[]", AllContexts, kPixelStretchDefaults),
      reads(R"({"edgeHandles":null,"startFeatherUnit":null,"Extent":0.5})", AllContexts, kPixelStretchDefaults),
      // A quad of three corners is the set-up's to judge; a point may leave out a coordinate.
      reads(
          R"({"corners":[[0.1,0.2],{"y":0.9},[0.5]],"edgeHandles":[[0,0],[1,1]],"twistStops":[{"v":0.5,"angleDeg":90},[1,180]]})",
          AllContexts,
          with(kPixelStretchDefaults, {{"corners", R"([{"x":0.1,"y":0.2},{"x":0.0,"y":0.9},{"x":0.5,"y":0.0}])"},
                                       {"edgeHandles", R"([{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}])"},
                                       {"twistStops", R"([{"v":0.5,"angleDeg":90.0},{"v":1.0,"angleDeg":180.0}])"}})),
      reads(
          R"({"baseEdge":2.5,"bandTaps":0,"extent":-1,"startFeather":2,"endFeatherUnit":"px","twistInterp":"SMOOTH"})",
          AllContexts,
          with(kPixelStretchDefaults, {{"baseEdge", "3"},
                                       {"extent", "-1.0"},
                                       {"startFeather", "2.0"},
                                       {"endFeatherUnit", R"("px")"},
                                       {"bandTaps", "0"},
                                       {"twistInterp", R"("SMOOTH")"}})),
      reads(R"({"baseEdge":-4})", AllContexts, with(kPixelStretchDefaults, {{"baseEdge", "0"}})),
      // Seventeen elements leave the interpolation at its default.
      reads(R"([[],null,0,0.5,1,"px",2,"px",3,4,"%","px",5,"px",6,false,[[0.5,45]]])", AllContexts,
            R"({"corners":[],"edgeHandles":null,"baseEdge":0,"extent":0.5,"sampleOffset":1.0,"sampleOffsetUnit":"px",)"
            R"("feather":2.0,"featherUnit":"px","startFeather":3.0,"endFeather":4.0,"startFeatherUnit":"%",)"
            R"("endFeatherUnit":"px","band":5.0,"bandUnit":"px","bandTaps":6,"bilinear":false,)"
            R"("twistStops":[{"v":0.5,"angleDeg":45.0}],"twistInterp":"linear"})"),
      fails(R"({"corners":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"corners":[[0.1,0.2],5]})", FromTree, "invalid type: integer `5`, expected struct Point2"),
      fails(R"({"edgeHandles":[[0,0],[0,"1"]]})", FromTree, R"(invalid type: string "1", expected f32)"),
      fails(R"({"twistStops":[{"v":"a"}]})", FromTree, R"(invalid type: string "a", expected f32)"),
      fails(R"({"twistStops":[[0,1,2]]})", FromValue, "invalid length 3, expected fewer elements in array"),
      fails(R"({"sampleOffsetUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"bandTaps":"2"})", FromTree, "expected numeric value"),
      fails(R"({"extent":"1"})", FromTree, R"(invalid type: string "1", expected f32)"),
      fails(R"({"extent":"1"})", FromText, R"(invalid type: string "1", expected f32 at line 1 column 13)"),
      fails(R"({"bilinear":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"startFeather":"2"})", FromTree, R"(invalid type: string "2", expected f32)"),
      fails(R"([[],null,2,1,0,"%",0,"%",null,null,null,null,0,"%",1,true,[],"linear",0])", FromValue,
            "invalid length 19, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
