/*
 * Checks how the one record shared by four material finishes is read from JSON. Fields of every
 * finish are present whichever one is named, so the whole record is compared each time, with
 * changes patched into the defaults text. What the values do to a picture is not tested here.
 */
#include "effects/surface/material_fx.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The text has 36 fields in the order of the array form, so a new or moved field must be changed
// here too, along with the length of 37 expected when one extra element is added.
const std::string kMaterialFxDefaults =
    R"({"effectType":"holographic_foil","hologramScale":3.2,"hologramScaleUnit":"%","hologramAngle":24.0,)"
    R"("hologramIntensity":1.12,"hologramShift":0.0,"hologramSaturation":0.94,"hologramGrain":0.18,)"
    R"("chromeScale":5.5,"chromeScaleUnit":"%","chromeWarp":2.4,"chromeWarpUnit":"%","chromeReflectivity":1.05,)"
    R"("chromeContrast":1.65,"chromeSmoothness":0.72,"chromeFlow":0.0,"chromeTint":[210,225,255,255],)"
    R"("topoSpacing":3.0,"topoSpacingUnit":"%","topoHeight":0.55,"topoInk":0.72,"topoContourWidth":0.08,)"
    R"("topoContourWidthUnit":"%","topoLightAngle":135.0,"topoPosterize":0.18,"topoTint":[18,24,30,255],)"
    R"("neonThreshold":0.38,"neonIntensity":1.15,"neonRadius":7.0,"neonRadiusUnit":"%","neonDistortion":1.1,)"
    R"("neonDistortionUnit":"%","neonHueShift":0.0,"neonEdgeWidth":2.0,"neonColor":[0,220,255,255],"seed":0})";

TEST(MaterialFxParameters, ReadsAsGiven) {
  // The seed is rounded and held to 32 unsigned bits: 2.5 gives 3 and 1e12 gives 4294967295. A
  // seed of -5 becomes 0, which is also the default, so that row expects the plain defaults.
  run_rows<MaterialFxParameters>({
      reads("{}", AllContexts, kMaterialFxDefaults),
      reads("[]", AllContexts, kMaterialFxDefaults),
      reads(as_array(kMaterialFxDefaults), AllContexts, kMaterialFxDefaults),
      // The finish is read like any field, in its own capitals.
      reads(R"({"effectType":"Liquid_Chrome","chromeFlow":2.5,"chromeWarpUnit":"px","seed":2.5})", AllContexts,
            with(kMaterialFxDefaults, {{"effectType", R"("Liquid_Chrome")"},
                                       {"chromeWarpUnit", R"("px")"},
                                       {"chromeFlow", "2.5"},
                                       {"seed", "3"}})),
      reads(R"({"seed":1e12})", AllContexts, with(kMaterialFxDefaults, {{"seed", "4294967295"}})),
      reads(R"({"seed":-5})", AllContexts, kMaterialFxDefaults),
      fails(as_array(kMaterialFxDefaults, "0"), FromValue, "invalid length 37, expected fewer elements in array"),
      fails(R"({"seed":"7"})", FromTree, "expected numeric value"),
      // Its colours are arrays, not texts.
      fails(R"({"neonColor":"#00dcff"})", FromTree, R"(invalid type: string "#00dcff", expected an array of length 4)"),
      fails(R"({"topoTint":[18,24,30]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"effectType":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"effectType":null})", FromText, "invalid type: null, expected a string at line 1 column 18"),
      fails("null", FromTree, "invalid type: null, expected struct MaterialFxParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
