#include "effects/distortion/puppet_warp.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

const std::string kPuppetWarpDefaults =
    R"({"pins":[],"bilinear":true,"meshMode":"normal","meshDensity":"normal","meshExpansion":2.0,"showMesh":true,)"
    R"("boundary":"clamp","stiffness":1.0})";

TEST(PuppetWarpParameters, Reads) {
  run_rows<PuppetWarpParameters>({
      reads("{}", AllContexts, kPuppetWarpDefaults),
      reads("[]", AllContexts, kPuppetWarpDefaults),
      reads(R"({"pins":[]})", AllContexts, kPuppetWarpDefaults),
      // Unknown mesh texts are the solver's to treat as "normal"; the expansion is not clamped here.
      reads(R"({"meshDensity":"ultra","meshExpansion":150,"showMesh":false,"boundary":"wrap"})", AllContexts,
            with(kPuppetWarpDefaults, {{"meshDensity", R"("ultra")"},
                                       {"meshExpansion", "150.0"},
                                       {"showMesh", "false"},
                                       {"boundary", R"("wrap")"}})),
      reads(R"([[{"id":"a","x":0.6,"rotationDeg":30},["b",0.1,0.2,0.3,0.4,0,"auto",1,true]],false,"rigid"])",
            AllContexts,
            with(kPuppetWarpDefaults,
                 {{"pins", R"([{"id":"a","restX":0.5,"restY":0.5,"x":0.6,"y":0.5,"rotationDeg":30.0,)"
                           R"("rotationMode":"manual","depth":0.0,"fixed":false},)"
                           R"({"id":"b","restX":0.1,"restY":0.2,"x":0.3,"y":0.4,"rotationDeg":0.0,)"
                           R"("rotationMode":"auto","depth":1.0,"fixed":true}])"},
                  {"bilinear", "false"},
                  {"meshMode", R"("rigid")"}})),
      fails(R"({"pins":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"pins":null})", FromText, "invalid type: null, expected a sequence at line 1 column 12"),
      fails(R"({"pins":[{"id":"a"},{"id":"b","fixed":"yes"}]})", FromTree,
            R"(invalid type: string "yes", expected a boolean)"),
      fails(R"({"showMesh":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"meshMode":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([[],true,"normal","normal",2,true,"clamp",1,0])", FromValue,
            "invalid length 9, expected fewer elements in array"),
  });
}

PuppetPin pin(float rest_x, float rest_y, float x, float y) {
  PuppetPin p;
  p.restX = rest_x;
  p.restY = rest_y;
  p.x = x;
  p.y = y;
  return p;
}

TEST(PuppetWarpPins, ResolveIntoPixels) {
  // On 101 x 51: a pin outside the picture is clamped onto it; a fixed one stays at rest and
  // does not turn; only the first 32 count.
  PuppetPin outside = pin(-1, 2, 0.5, 1.5);
  outside.rotationDeg = 90;
  outside.depth = 2;
  PuppetPin fixed = pin(0.2, 0.4, 0.9, 0.9);
  fixed.rotationDeg = 45;
  fixed.fixed = true;
  std::vector<PuppetPin> pins = {outside, fixed};
  pins.resize(40);
  const auto resolved = resolve_puppet_warp_pins(pins, 101, 51);
  ASSERT_EQ(resolved.size(), 32u);
  EXPECT_EQ(resolved[0].rest, (PuppetPoint{0, 50}));
  EXPECT_EQ(resolved[0].target, (PuppetPoint{50, 50}));
  EXPECT_FLOAT_EQ(resolved[0].rotation, 1.5707963f);
  EXPECT_EQ(resolved[0].depth, 2);
  EXPECT_EQ(resolved[1].target, resolved[1].rest);
  EXPECT_EQ(resolved[1].rotation, 0);
}

TEST(PuppetWarpPins, AnAutoPinTurnsWithTheOthers) {
  // The others' layout turns by 90 degrees around the auto pin, which keeps its place; alone it
  // does not turn, nor when fixed.
  PuppetPin centre = pin(0.5, 0.5, 0.5, 0.5);
  centre.rotationMode = "auto";
  centre.rotationDeg = 10;
  const std::vector<PuppetPin> turned = {centre, pin(0.75, 0.5, 0.5, 0.75), pin(0.25, 0.5, 0.5, 0.25)};
  EXPECT_NEAR(resolve_puppet_warp_pins(turned, 101, 101)[0].rotation, 1.5707963f + 0.17453292f, 1e-5);
  EXPECT_NEAR(resolve_puppet_warp_pins({centre}, 101, 101)[0].rotation, 0.17453292f, 1e-7);
  std::vector<PuppetPin> held = turned;
  held[0].fixed = true;
  EXPECT_EQ(resolve_puppet_warp_pins(held, 101, 101)[0].rotation, 0);
}

TEST(PuppetWarpMesh, FewerCellsOnAWidePicture) {
  // 1000 x 500 without margin: spacing max(499 / 12, 999 / 96) = 41.58, so 26 columns (25 below
  // 999, the last at 998.0, and the right edge) and 13 rows (12 below 499 and the last row).
  PuppetWarpParameters p;
  p.meshDensity = "fewer";
  p.meshExpansion = 0;
  auto mesh = solve_puppet_warp_mesh(1000, 500, p, {});
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  EXPECT_EQ(mesh->triangles.size(), 2u * 25 * 12);
  std::set<float> columns;
  for (const auto& t : mesh->triangles)
    for (const auto& corner : t.rest) columns.insert(corner[0]);
  ASSERT_EQ(columns.size(), 26u);
  EXPECT_NEAR(*std::next(columns.begin()), 41.583f, 1e-3);
  EXPECT_EQ(*columns.rbegin(), 999.0f);
}

}  // namespace
}  // namespace qv::effects
