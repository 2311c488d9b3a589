/*
 * Checks how the reeded glass record is read from JSON, as an object or as an array by position,
 * and which message a wrong type or a surplus element gives.
 */
#include "effects/distortion/reeded_glass.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Thirteen fields in positional order; the array rows are built from this text, so moving a field
// here would put its value in another's place.
const std::string kReededGlassDefaults =
    R"({"reedWidth":2.0,"reedWidthUnit":"%","amount":1.5,"amountUnit":"%","angle":90.0,"profile":"cylindrical",)"
    R"("dispersion":0.2,"surfaceMode":"reeds","surfaceDepth":0.35,"surfaceLightAngle":135.0,"surfaceSpecular":0.35,)"
    R"("surfaceAmbient":0.55,"surfaceRidgeSharpness":0.62})";

TEST(ReededGlassParameters, ReadsAsGiven) {
  // A dispersion of 3 comes back as 3.0, so reading does not limit it. The surplus row has 13
  // values plus one, hence length 14. A bare true is refused as a whole, with the record's name in
  // the message.
  run_rows<ReededGlassParameters>({
      reads("{}", AllContexts, kReededGlassDefaults),
      reads("[]", AllContexts, kReededGlassDefaults),
      reads(as_array(kReededGlassDefaults), AllContexts, kReededGlassDefaults),
      reads(R"({"amount":0,"amountUnit":"px","profile":"sawtooth","surfaceMode":"grid","dispersion":3})", AllContexts,
            with(kReededGlassDefaults, {{"amount", "0.0"},
                                        {"amountUnit", R"("px")"},
                                        {"profile", R"("sawtooth")"},
                                        {"dispersion", "3.0"},
                                        {"surfaceMode", R"("grid")"}})),
      fails(as_array(kReededGlassDefaults, "0"), FromValue, "invalid length 14, expected fewer elements in array"),
      fails(R"({"reedWidthUnit":2})", FromTree, "invalid type: integer `2`, expected a string"),
      fails(R"({"surfaceDepth":[0.3]})", FromTree, "invalid type: sequence, expected f32"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct ReededGlassParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
