/*
 * Checks how a fusion record is read from JSON, row by row, through run_rows. A reads row pairs an
 * input with the full record expected from it, and a fails row pairs an input with its exact error
 * message. The expected records start from one text of defaults, in which with replaces the named
 * fields, so a changed default is edited in one place. The context in each row says which way of
 * reading it covers, as messages can differ between them.
 */
#include "effects/organic/reaction_fusion.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Number spelling is part of the expectation: real fields carry a decimal point, while
// warpIterations and seed are plain integers.
const std::string fusion_defaults =
    R"({"style":"veils","scale":72.0,"scaleUnit":"px","flow":0.58,"sourceInfluence":0.62,"reaction":0.68,)"
    R"("sharpness":1.75,"detail":5.0,"roughness":2.03,"falloff":0.52,"warpScale":1.55,"warpIterations":1,)"
    R"("ridgeSharpness":2.0,"fieldBlend":0.5,"anisotropy":0.0,"anisoAngle":0.0,"phase":0.0,"seed":0,)"
    R"("outputMode":"tint","outputMap":"tint","compositeColor":"#FF00F6","duotoneColor":"#0A0A2A",)"
    R"("compositeOpacity":0.62,"outputContrast":1.08,"outputGamma":1.0,"invertOutput":false,"colormap":"cyberpunk",)"
    R"("stops":[],"invertColormap":false,"lightAngle":135.0,"lightElevation":45.0,"lightStrength":1.0})";

TEST(ReactionFusionParameters, ReadsAsGivenWithEveryDefault) {
  // The 32 fields in declaration order; `stops` is the 28th.
  const std::string all =
      R"(["a",1,"%",2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,"b","c","d","e",17,18,19,true,"f",[[0,"#000"]],true,20,21,22])";
  // An array fills fields from the front and leaves the rest at their defaults, so three elements
  // set style, scale and scaleUnit. Reading rounds seed 7.5 to 8 but does not clamp:
  // warpIterations 0 stays 0 here and is raised to 1 only in the kernel's block. The long row uses
  // distinct values, so two swapped fields would show.
  run_rows<ReactionFusionParameters>({
      reads("{}", AllContexts, fusion_defaults),
      reads("[]", AllContexts, fusion_defaults),
      reads(R"(["coral",96,"%"])", AllContexts,
            with(fusion_defaults, {{"style", R"("coral")"}, {"scale", "96.0"}, {"scaleUnit", R"("%")"}})),
      // The unit stays pixels unless told; a misspelt key is read past.
      reads(R"({"scale":40,"style":"veils","colour":"#fff"})", AllContexts, with(fusion_defaults, {{"scale", "40.0"}})),
      reads(R"({"seed":7.5,"warpIterations":0})", AllContexts,
            with(fusion_defaults, {{"warpIterations", "0"}, {"seed", "8"}})),
      reads(all, AllContexts,
            R"({"style":"a","scale":1.0,"scaleUnit":"%","flow":2.0,"sourceInfluence":3.0,"reaction":4.0,)"
            R"("sharpness":5.0,"detail":6.0,"roughness":7.0,"falloff":8.0,"warpScale":9.0,"warpIterations":10,)"
            R"("ridgeSharpness":11.0,"fieldBlend":12.0,"anisotropy":13.0,"anisoAngle":14.0,"phase":15.0,"seed":16,)"
            R"("outputMode":"b","outputMap":"c","compositeColor":"d","duotoneColor":"e",)"
            R"("compositeOpacity":17.0,"outputContrast":18.0,"outputGamma":19.0,"invertOutput":true,"colormap":"f",)"
            R"("stops":[{"position":0.0,"color":"#000","alpha":null,"interp":null}],"invertColormap":true,)"
            R"("lightAngle":20.0,"lightElevation":21.0,"lightStrength":22.0})"),
      fails(all.substr(0, all.size() - 1) + ",0]", FromValue, "invalid length 33, expected fewer elements in array"),
      fails(R"({"warpIterations":"3"})", FromTree, "expected numeric value"),
      fails(R"({"invertColormap":"yes"})", FromTree, "invalid type: string \"yes\", expected a boolean"),
      fails(R"({"compositeColor":[255,0,246,255]})", FromTree, "invalid type: sequence, expected a string"),
  });
}

TEST(ReactionFusionParameters, ColourStops) {
  // A stop may be an object or a position and colour pair, and an absent alpha or interp becomes
  // null. The stops field itself may not be null. Read from text, the error also gives a place:
  // column 35 is the brace that closes the incomplete stop, after 10 + 10 + 1 + 14 characters.
  run_rows<ReactionFusionParameters>({
      reads(R"({"stops":[]})", AllContexts, fusion_defaults),
      reads(R"({"stops":[{"position":1,"color":"#fff","alpha":0.5},[0,"#000"]]})", AllContexts,
            with(fusion_defaults, {{"stops", R"([{"position":1.0,"color":"#fff","alpha":0.5,"interp":null},)"
                                             R"({"position":0.0,"color":"#000","alpha":null,"interp":null}])"}})),
      fails(R"({"stops":"viridis"})", FromTree, "invalid type: string \"viridis\", expected a sequence"),
      fails(R"({"stops":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"stops":[[0,"#000"],{"position":1}]})", FromTree, "missing field `color`"),
      fails(R"({"stops":[[0,"#000"],{"position":1}]})", FromText, "missing field `color` at line 1 column 35"),
  });
}

}  // namespace
}  // namespace qv::effects
