/*
 * Follows the bokeh effect from its JSON record to finished pixels. The first test pins the
 * reading, the second turns a record into kernel parameters for a given frame size, and the third
 * runs the CPU kernel on small pictures with hand-made depth. The last step sends a picture
 * through the effect dispatch, which joins these stages.
 */
#include "effects/surface/bokeh.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string bokeh_defaults =
    R"({"radius":1.6,"radiusUnit":"%","apertureShape":"circle","apertureBlades":6,"highlightThreshold":0.7,)"
    R"("highlightGain":4.0,"highlightPower":2.0,"apertureRotation":0.0,"rimStrength":0.4})";

TEST(BokehParameters, ReadsAsGivenWithEveryDefault) {
  // The full nine-element array gives most members a value other than the default, so elements
  // read into the wrong place would show. Blade counts round and stop at zero here (7.5 gives 8,
  // -3 gives 0); the limits of 3 and 12 come later, in resolve_bokeh_params.
  run_rows<BokehParameters>({
      reads("{}", AllContexts, bokeh_defaults),
      reads("[]", AllContexts, bokeh_defaults),
      reads(R"([2.5,"px","hexagon",8,0.6,3,2,15,0.5])", AllContexts,
            R"({"radius":2.5,"radiusUnit":"px","apertureShape":"hexagon","apertureBlades":8,"highlightThreshold":0.6,)"
            R"("highlightGain":3.0,"highlightPower":2.0,"apertureRotation":15.0,"rimStrength":0.5})"),
      reads(R"({"apertureBlades":7.5,"apertureShape":"heart"})", AllContexts,
            with(bokeh_defaults, {{"apertureShape", R"("heart")"}, {"apertureBlades", "8"}})),
      reads(R"({"apertureBlades":-3})", AllContexts, with(bokeh_defaults, {{"apertureBlades", "0"}})),
      fails(R"({"apertureBlades":"7"})", FromTree, "expected numeric value"),
      fails(R"({"radius":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"radiusUnit":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"({"radiusUnit":5})", FromText, "invalid type: integer `5`, expected a string at line 1 column 15"),
      fails(R"([2.5,"px","hexagon",8,0.6,3,2,15,0.5,1])", FromValue,
            "invalid length 10, expected fewer elements in array"),
  });
}

TEST(Bokeh, ResolvesAtTheFrameSize) {
  BokehParameters p;
  p.radius = 50;  // % of the shorter side: 50 px, held to 64 at most
  EXPECT_FLOAT_EQ(resolve_bokeh_params(p, 300, 100)->max_radius, 50);
  // Half of the shorter side would be 100 px here, so the cap of 64 decides.
  EXPECT_FLOAT_EQ(resolve_bokeh_params(p, 300, 200)->max_radius, 64);
  // A radius of half a pixel resolves to no parameters at all, so callers must test the result
  // before using it.
  p.radius = 0.5f;
  p.radiusUnit = "px";
  EXPECT_FALSE(resolve_bokeh_params(p, 300, 200));
  // Large enough to resolve again; the checks below dereference the result without testing it.
  p.radius = 4;
  struct Shape {
    const char* word;
    std::uint32_t blades, id, sides;
  };
  // Named shapes fix their own side count and ignore the 9 blades. Only "blades" uses the count,
  // held to 3..12, so 20 gives 12 and 1 gives 3. An unknown word such as "star" resolves like the
  // circle, with id 0 and no sides.
  for (const Shape s : {Shape{"hexagon", 9, 1, 6}, Shape{"octagon", 9, 2, 8}, Shape{"blades", 20, 3, 12},
                        Shape{"blades", 1, 3, 3}, Shape{"circle", 9, 0, 0}, Shape{"star", 9, 0, 0}}) {
    p.apertureShape = s.word;
    p.apertureBlades = s.blades;
    const auto b = resolve_bokeh_params(p, 64, 64);
    EXPECT_EQ(b->shape_id, s.id) << s.word;
    EXPECT_EQ(b->sides, s.sides) << s.word;
  }
  // Both values lie outside their limits: power is raised to 0.1 and rim strength lowered to 2.
  p.highlightPower = 0;
  p.rimStrength = 5;
  EXPECT_FLOAT_EQ(resolve_bokeh_params(p, 64, 64)->power, 0.1f);
  EXPECT_FLOAT_EQ(resolve_bokeh_params(p, 64, 64)->rim_strength, 2);
}

TEST(Bokeh, DepthSetsTheSpreadAndAFlatPictureStaysFlat) {
  const std::uint32_t w = 17, h = 9;
  std::vector<uint32_t> flat(size_t(w) * h, 0xFF507090u), spot(flat.size(), 0xFF000000u), out(flat.size());
  // One white pixel at the centre, x 8 and y 4, of an otherwise black picture.
  spot[size_t(4) * w + 8] = 0xFFFFFFFFu;
  gpu::DepthBokehParams p{.width = w, .height = h, .shape_id = 1, .sides = 6, .tap_count = 64, .max_radius = 3,
                          .threshold = 0.1f, .gain = 0, .power = 2, .rim_strength = 0.4f};
  // Depth scales the blur for each pixel: 1 gives the full max_radius of 3, 0 gives none.
  std::vector<float> deep(flat.size(), 1.0f), shallow(flat.size(), 0.0f);
  gpu::depth_bokeh_cpu_rows(p, flat.data(), deep.data(), out.data(), 0, h);
  // Averaging equal colours may round, so each colour channel may be off by one; the top byte is
  // not compared.
  for (uint32_t v : out)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int((v >> (8 * c)) & 0xFF), int((0xFF507090u >> (8 * c)) & 0xFF), 1);
  gpu::depth_bokeh_cpu_rows(p, spot.data(), shallow.data(), out.data(), 0, h);
  EXPECT_EQ(out, spot);  // depth 0: every pixel copied
  // The pixel checked first is 2 to the right of the spot, inside the radius of 3; the corner is
  // about 8.9 away.
  gpu::depth_bokeh_cpu_rows(p, spot.data(), deep.data(), out.data(), 0, h);
  EXPECT_GT(out[size_t(4) * w + 10] & 0xFF, 0u);  // the highlight spreads over the aperture
  EXPECT_EQ(out[size_t(0) * w + 0] & 0xFF, 0u);    // but not beyond it

  const Bytes bytes(size_t(w) * h * 4, 128);
  const auto dispatched = qv::testing::run_cpu_effect("surface", R"({"effectType":"bokeh","radius":3,"radiusUnit":"px"})",
                                                      bytes, w, h);
  ASSERT_TRUE(dispatched.ok()) << dispatched.error();
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_NEAR(int((*dispatched)[i]), 128, 1);
}

}  // namespace
}  // namespace qv::effects
