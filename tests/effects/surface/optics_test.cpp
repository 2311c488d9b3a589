/*
 * Checks how optics parameters are read from JSON, through a table of rows handed to a shared
 * runner. Each row gives an input, the contexts it is read in, and either the full set of values
 * expected or the exact error message. One string of defaults is the base of the table: partial
 * inputs are compared with it after the named fields are replaced, and its array form serves as
 * input. Errors from text also carry a line and column, so those rows depend on the exact spacing
 * of their input.
 */
#include "effects/surface/optics.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The order matters as well as the values: the array form is read by position, so the keys must
// stay in the order of the fields. There are 37 of them, and one extra element makes the length 38
// of the error below.
const std::string kOpticsDefaults =
    R"({"submode":"diffusion_glow","intensity":0.9,"threshold":0.5,"falloff":1.5,"streakLength":60.0,)"
    R"("streakLengthUnit":"%","tint":"#88FFFF","radius":30.0,"radiusUnit":"%","color":"#FF6644","softness":0.6,)"
    R"("anchorX":0.75,"anchorY":0.25,"ghostCount":3,"ghostSpacing":0.32,"ghostSize":2.2,"starburstRays":6,)"
    R"("starburstLength":5.0,"anchorToCentre":true,"angle":0.0,"dispersion":0.28,"halo":0.18,"streak":0.48,)"
    R"("glow":0.28,"apertureBlades":6,"scales":4,"sourceMode":"auto","lensProfile":"auto","opticalCenterX":0.5,)"
    R"("opticalCenterY":0.5,"squeeze":1.0,"coating":0.45,"dirt":0.0,"ghostDensity":0.55,"ghostFalloff":0.5,)"
    R"("veilingGlare":0.28,"starburst":0.35})";

// Counts accept any number and are made to fit: 2.5 rounds to 3, -1 becomes 0 and 1e12 stops at
// 4294967295. Null is refused and does not stand for the default.
TEST(OpticsParameters, ReadsAsGiven) {
  run_rows<OpticsParameters>({
      reads("{}", AllContexts, kOpticsDefaults),
      reads("[]", AllContexts, kOpticsDefaults),
      reads(as_array(kOpticsDefaults), AllContexts, kOpticsDefaults),
      // Nothing is clamped and unknown profiles are kept; the submode is read though it is replaced.
      reads(R"({"submode":"lens_flare","intensity":-2,"lensProfile":"fisheye","radiusUnit":"px","ghostCount":2.5})",
            AllContexts,
            with(kOpticsDefaults, {{"submode", R"("lens_flare")"},
                                   {"intensity", "-2.0"},
                                   {"radiusUnit", R"("px")"},
                                   {"ghostCount", "3"},
                                   {"lensProfile", R"("fisheye")"}})),
      reads(R"({"ghostCount":-1,"scales":1e12})", AllContexts,
            with(kOpticsDefaults, {{"ghostCount", "0"}, {"scales", "4294967295"}})),
      fails(as_array(kOpticsDefaults, "0"), FromValue, "invalid length 38, expected fewer elements in array"),
      fails(R"({"submode":3})", FromTree, "invalid type: integer `3`, expected a string"),
      fails(R"({"submode":3})", FromText, "invalid type: integer `3`, expected a string at line 1 column 12"),
      fails(R"({"ghostCount":null})", FromTree, "expected numeric value"),
      fails(R"({"anchorToCentre":"yes"})", FromTree, R"(invalid type: string "yes", expected a boolean)"),
      fails(R"({"tint":[136,255,255,255]})", FromTree, "invalid type: sequence, expected a string"),
      fails("null", FromTree, "invalid type: null, expected struct OpticsParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
