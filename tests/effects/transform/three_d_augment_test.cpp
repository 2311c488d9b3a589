/*
 * Checks how the three-dimensional augment record is read from JSON, in object and in array form.
 * Each row hands the shared runner an input with either the full record it must produce or the
 * message it must fail with. Most successful rows are the defaults text with a few keys replaced,
 * while the long array row spells out its whole result because it changes nearly everything.
 */
#include "effects/transform/three_d_augment.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// The text holds 29 fields in array order: 24 settings, then five optional texts that are null
// when absent. Float fields are written with a decimal point even when whole, so an override for
// depth must say "1.0" although the input says 1.
const std::string kThreeDAugmentDefaults =
    R"({"mode":"auto","heightSource":"auto","depth":0.1,"smoothness":0.35,"contrast":0.5,"invert":false,)"
    R"("lightAngle":-35.0,"lightElevation":38.0,"lightIntensity":1.0,"lightColor":"#ffffff","ambient":0.38,)"
    R"("ambientColor":"#ffffff","background":"input","backgroundColor":"#000000","specular":0.38,"roughness":0.56,)"
    R"("tiltX":0.0,"tiltY":0.0,"panX":0.0,"panY":0.0,"panZ":0.0,"roll":0.0,"distance":1.2071068,"fov":45.0,)"
    R"("autoProfile":null,"autoSourceEffectId":null,"autoSourceLabel":null,"resolvedMode":null,)"
    R"("resolvedHeightSource":null})";

TEST(ThreeDAugmentParameters, Reads) {
  // Null is allowed just where the default is null: resolvedMode takes it, mode refuses it. An
  // optional text still has to be a text, so resolvedMode 5 fails. Reading from text adds a
  // position to the message, counted to the end of the offending value: in {"mode":null} the null
  // fills columns 9 to 12, hence column 12. The last array row has 29 acceptable elements and one
  // more, so its length of 30 is the sole cause of failure.
  run_rows<ThreeDAugmentParameters>({
      reads("{}", AllContexts, kThreeDAugmentDefaults),
      reads("[]", AllContexts, kThreeDAugmentDefaults),
      // Texts outside the known looks are kept; a differently cased key is no field.
      reads(R"({"mode":"metal","Depth":5,"depth":1,"invert":true,"resolvedMode":null,"autoProfile":"terrain"})",
            AllContexts,
            with(kThreeDAugmentDefaults,
                 {{"mode", R"("metal")"}, {"depth", "1.0"}, {"invert", "true"}, {"autoProfile", R"("terrain")"}})),
      reads(R"({"resolvedMode":"glass","resolvedHeightSource":"edges","autoSourceEffectId":"e1",)"
            R"("autoSourceLabel":"Wax"})",
            AllContexts,
            with(kThreeDAugmentDefaults, {{"autoSourceEffectId", R"("e1")"},
                                          {"autoSourceLabel", R"("Wax")"},
                                          {"resolvedMode", R"("glass")"},
                                          {"resolvedHeightSource", R"("edges")"}})),
      // The first 24 fields; the five page texts stay absent.
      reads(
          R"(["relief","edges",1,2,3,true,4,5,6,"#111111",7,"#222222","solid","#333333",8,9,10,11,12,13,14,15,16,17])",
          AllContexts,
          R"({"mode":"relief","heightSource":"edges","depth":1.0,"smoothness":2.0,"contrast":3.0,"invert":true,)"
          R"("lightAngle":4.0,"lightElevation":5.0,"lightIntensity":6.0,"lightColor":"#111111","ambient":7.0,)"
          R"("ambientColor":"#222222","background":"solid","backgroundColor":"#333333","specular":8.0,)"
          R"("roughness":9.0,"tiltX":10.0,"tiltY":11.0,"panX":12.0,"panY":13.0,"panZ":14.0,"roll":15.0,)"
          R"("distance":16.0,"fov":17.0,"autoProfile":null,"autoSourceEffectId":null,"autoSourceLabel":null,)"
          R"("resolvedMode":null,"resolvedHeightSource":null})"),
      fails(R"({"mode":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"mode":null})", FromText, "invalid type: null, expected a string at line 1 column 12"),
      fails(R"({"depth":"1"})", FromTree, R"(invalid type: string "1", expected f32)"),
      fails(R"({"invert":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"resolvedMode":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"(["auto","auto",0,0,0,false,0,0,0,"a",0,"b","c","d",0,0,0,0,0,0,0,0,0,0,null,null,null,null,null,1])",
            FromValue, "invalid length 30, expected fewer elements in array"),
      fails(R"("relief")", FromTree, R"(invalid type: string "relief", expected struct ThreeDAugmentParameters)"),
  });
}

}  // namespace
}  // namespace qv::effects
