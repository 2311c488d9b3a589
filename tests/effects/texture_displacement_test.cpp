/*
 * Reads the displacement record in its object and array forms and compares it with a full expected
 * text. Most rows start from kDefaults and replace only the fields that the input changes. The
 * failing rows fix the error wording, which depends on the field's type and on whether the input
 * was read as text.
 */
#include "effects/texture_displacement.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Neither context adds a position to its errors, so rows for both can share one message.
constexpr unsigned FromTree = FromValue | FromBuffered;

// assetId is the one field whose default is null. The array form follows this key order, so a new
// field placed anywhere but at the end shifts the meaning of existing arrays.
const std::string kDefaults =
    R"({"mapSource":"self","assetId":null,"displaceMode":"gradient","strength":5.0,"strengthUnit":"%","angle":0.0,)"
    R"("procScale":120.0,"procSeed":0,"formType":"curl","formRotation":0.0,"formShift":0.0,"liquidity":3.0,)"
    R"("flow":0.0,"flowDepth":1.0,"smoothing":0.0,"smoothingUnit":"%","boundary":"clamp","channel":"luminance",)"
    R"("glassRoughness":0.0,"glassDispersion":0.0,"glassSpecular":0.0,"glassFresnel":0.0,"glassAmbient":0.0,)"
    R"("glassLightAngle":0.0,"dropDensity":0.55,"fractureCrackWidth":0.08,"fractureSpread":0.7})";

TEST(TextureDisplacementParameters, Reads) {
  // MapSource and effectType are unknown keys and are skipped, while "Self" keeps its capital. The
  // seed is rounded and held within 32 unsigned bits: 41.5 gives 42, -3 gives 0, which is also the
  // default, and 5000000000 gives 4294967295. Null is accepted for assetId but not for channel. In
  // the text error, column 16 is the closing quote of "12", the end of the string and not its
  // start. With 27 fields, 28 elements are one too many.
  run_rows<TextureDisplacementParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      // Option texts are checked later, by the effect's option resolution, not here.
      reads(R"({"boundary":"mirror","MapSource":"asset","mapSource":"Self","strength":12,"assetId":null,)"
            R"("effectType":"liquid_flow"})",
            AllContexts,
            with(kDefaults, {{"mapSource", R"("Self")"}, {"strength", "12.0"}, {"boundary", R"("mirror")"}})),
      reads(R"({"mapSource":"asset","assetId":"tex-1","procSeed":41.5})", AllContexts,
            with(kDefaults, {{"mapSource", R"("asset")"}, {"assetId", R"("tex-1")"}, {"procSeed", "42"}})),
      reads(R"({"procSeed":-3})", AllContexts, kDefaults),
      reads(R"({"procSeed":5000000000})", AllContexts, with(kDefaults, {{"procSeed", "4294967295"}})),
      // 26 elements leave the fracture spread at its default.
      reads(R"(["drops","a","curl",1,"px",2,3,4,"soap",5,6,7,8,9,10,"px","wrap","alpha",11,12,13,14,15,16,17,18])",
            AllContexts,
            R"({"mapSource":"drops","assetId":"a","displaceMode":"curl","strength":1.0,"strengthUnit":"px",)"
            R"("angle":2.0,"procScale":3.0,"procSeed":4,"formType":"soap","formRotation":5.0,"formShift":6.0,)"
            R"("liquidity":7.0,"flow":8.0,"flowDepth":9.0,"smoothing":10.0,"smoothingUnit":"px","boundary":"wrap",)"
            R"("channel":"alpha","glassRoughness":11.0,"glassDispersion":12.0,"glassSpecular":13.0,)"
            R"("glassFresnel":14.0,"glassAmbient":15.0,"glassLightAngle":16.0,"dropDensity":17.0,)"
            R"("fractureCrackWidth":18.0,"fractureSpread":0.7})"),
      fails(R"({"procSeed":"7"})", FromTree, "expected numeric value"),
      fails(R"({"procSeed":null})", FromTree, "expected numeric value"),
      fails(R"({"channel":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"strength":"12"})", FromTree, R"(invalid type: string "12", expected f32)"),
      fails(R"({"strength":"12"})", FromText, R"(invalid type: string "12", expected f32 at line 1 column 16)"),
      fails(R"({"assetId":3})", FromTree, "invalid type: integer `3`, expected a string"),
      fails(R"(["self",null,"gradient",5,"%",0,120,0,"curl",0,0,3,0,1,0,"%","clamp","luminance",0,0,0,0,0,0,0,0,0,0])",
            FromValue, "invalid length 28, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
