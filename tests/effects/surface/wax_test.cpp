/*
 * Tests the wax effect from its JSON parameters to its pixels. Reading keeps out-of-range numbers
 * as given, and resolve_wax_parameters then turns them into pixel lengths and held amounts for the
 * GPU block. The painting test enters once through the effect dispatcher and otherwise through
 * run_wax_effect, and without a GPU adapter it expects an error, not an image.
 */
#include "effects/surface/wax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/context.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;

// Arrays fill the fields in this same order, so [0.9,0.1] sets brightness and aberration and
// leaves the other two at these values.
const std::string wax_defaults = R"({"waxBrightness":0.7,"waxAberration":0.2,"waxBlur":0.13,"waxGlow":0.65})";

TEST(WaxParameters, ReadsAsGivenWithEveryDefault) {
  // Keys match by exact case, so WaxBlur and waxblur are ignored. A fifth array value is refused
  // with a message that depends on the source; from text, column 10 is where that value stands.
  run_rows<WaxParameters>({
      reads("{}", AllContexts, wax_defaults),
      reads("[]", AllContexts, wax_defaults),
      reads("[0.9,0.1]", AllContexts, R"({"waxBrightness":0.9,"waxAberration":0.1,"waxBlur":0.13,"waxGlow":0.65})"),
      reads(R"({"WaxBlur":1,"waxblur":1,"waxGlow":-3})", AllContexts,
            R"({"waxBrightness":0.7,"waxAberration":0.2,"waxBlur":0.13,"waxGlow":-3.0})"),
      fails("[1,2,3,4,5]", FromValue, "invalid length 5, expected fewer elements in array"),
      fails("[1,2,3,4,5]", FromText, "trailing characters at line 1 column 10"),
      fails("[1,2,3,4,5]", FromBuffered, "invalid length 5, expected 4 elements in sequence"),
      fails(R"({"waxGlow":true})", FromTree, "invalid type: boolean `true`, expected f32"),
      fails(R"("soft")", FromTree, "invalid type: string \"soft\", expected struct WaxParameters"),
  });
}

TEST(WaxSetUp, ResolvesRadiiFromTheShorterSide) {
  struct Row {
    WaxParameters in;
    std::uint32_t w, h;
    std::uint32_t radius;
    float aberration;
  };
  // Aberration is the parameter times 3.5 % of the shorter side: 0.2 * 800 * 0.035 = 5.6 px, while
  // 3000 * 0.035 = 105 is held to 48. A blur of 0.001 still gets radius 1, but 1e-8 counts as no
  // blur.
  const Row rows[] = {
      {{}, 1000, 800, 6, 0.2f * 800 * 0.035f},
      {{.waxAberration = 1, .waxBlur = 1}, 4000, 3000, 64, 48},
      {{.waxBlur = 0.001f}, 100, 100, 1, 0.7f},
      {{.waxAberration = 0, .waxBlur = 0}, 100, 100, 0, 0},
      {{.waxAberration = -3, .waxBlur = 1e-8f}, 100, 100, 0, 0},
  };
  for (const Row& r : rows) {
    const gpu::WaxParams p = resolve_wax_parameters(r.in, r.w, r.h);
    EXPECT_EQ(p.blur_radius, r.radius) << r.w;
    EXPECT_FLOAT_EQ(p.aberration_px, r.aberration) << r.w;
    EXPECT_EQ(p.mix_amount, 1.0f);
  }
  const gpu::WaxParams held = resolve_wax_parameters({.waxBrightness = 9, .waxGlow = -1}, 10, 10);
  EXPECT_EQ(held.brightness, 5.0f);
  EXPECT_EQ(held.glow, 0.0f);
}

// A flat grey has a constant wax mask (no fringe) and no edges, so each channel follows the
// composite's formula from the smoothstep of its luminance alone; transparent pixels come out as 0
// and a dark pixel (below the mask's ramp) is left as it is.
TEST(WaxEffect, CompositesAFlatColourByItsFormula) {
  const std::uint32_t w = 9, h = 7;
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 200, px[i + 3] = 255;
  // These two calls stand before the adapter check, so they must give the same answer on a machine
  // without a GPU.
  EXPECT_EQ(run_wax_effect(Bytes(3), 1, 1, {}).error(), "Wax: image size mismatch (3 vs 4)");
  EXPECT_EQ(*run_wax_effect(Bytes{}, 0, 3, {}), Bytes{});
  auto out = qv::testing::run_cpu_effect("surface", R"({"effectType":"wax","waxBlur":0.5})", px, w, h);
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Wax requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  // For grey 200, t is about 0.901, m 0.973 and mp 0.977. The body then rises to about 207.5, the
  // screen step to 220.6, and the final mix gives about 220.1.
  const double t = (200.0 - 18) / (220 - 18), m = t * t * (3 - 2 * t), mp = std::pow(m, 0.85);
  const double brightness = 0.7, glow = 0.65, screen = std::clamp(0.55 * glow * (0.2 + 0.8 * mp), 0.0, 1.0);
  const double body = 200 + 55 * 0.2 * brightness * mp, maxed = std::max(200.0, std::min(body, 255.0));
  const double screened = 255 - 55 * (255 - maxed) / 255, glossy = maxed + (screened - maxed) * screen;
  const double want = 200 + (std::min(glossy, 255.0) - 200) * std::min(mp, 1.0);
  for (std::size_t i = 0; i < out->size(); i += 4) {
    EXPECT_NEAR((*out)[i], want, 1.0) << i;
    EXPECT_EQ((*out)[i], (*out)[i + 2]);
    EXPECT_EQ((*out)[i + 3], 255);
  }

  Bytes mixed = px;
  mixed[3] = 0;                                               // transparent
  mixed[4 * 10] = mixed[4 * 10 + 1] = mixed[4 * 10 + 2] = 5;  // dark
  // Pixel 10 is bytes 40 to 43. Its luminance of 5 is under the ramp's start at 18, so its mask is
  // 0.
  auto second = run_wax_effect(mixed, w, h, {.waxBlur = 0});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(Bytes(second->begin(), second->begin() + 4), Bytes(4, 0));
  EXPECT_EQ(Bytes(second->begin() + 40, second->begin() + 44), Bytes(mixed.begin() + 40, mixed.begin() + 44));
}

}  // namespace
}  // namespace qv::effects
