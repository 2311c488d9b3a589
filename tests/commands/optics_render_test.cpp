// The optics, light and sparkle members through the render command on both walks: the resident
// walk has no kernel of theirs yet and takes their CPU entries, so the two frames agree.
#include <gtest/gtest.h>

#include <string>

#include "render/render_path.hpp"
#include "render_frames.hpp"

namespace qv {
namespace {

using namespace testing;

TEST(OpticsRender, BothWalksGiveTheCpuEntrysFrame) {
  const char* members[] = {
      R"({"effectType":"bloom","radius":3,"radiusUnit":"px","threshold":0.2})",
      R"({"effectType":"glow","radius":3,"radiusUnit":"px","threshold":0.2})",
      R"({"effectType":"diffusion_glow","radius":3,"radiusUnit":"px","threshold":0.2})",
      R"({"effectType":"halation","radius":3,"radiusUnit":"px","threshold":0.2})",
      R"({"effectType":"anamorphic_flare","streakLength":6,"streakLengthUnit":"px","threshold":0.2})",
      R"({"effectType":"lens_flare"})",
      R"({"effectType":"spot_light","radius":4,"radiusUnit":"px"})",
      R"({"effectType":"light_elevation","colourBlend":0.5})",
      R"({"effectType":"long_shadow","longShadowLength":3,"longShadowLengthUnit":"px"})",
      R"({"effectType":"bokeh","radius":2,"radiusUnit":"px"})",
      R"({"effectType":"sparkle","placement":"random","density":40000,"size":4})",
  };
  Harness h;
  fill_canvas(h, 9, 7, {200, 180, 120, 255});
  const Bytes canvas = solid(9 * 7, {200, 180, 120, 255});
  for (const char* params : members) {
    const std::string args = render_args(effect("o", "surface", params));
    gpu_residency_enabled().store(false);
    const Frame cpu = decode(*h.call("render_effect_stack", args));
    gpu_residency_enabled().store(true);
    const Frame resident = decode(*h.call("render_effect_stack", args));
    EXPECT_EQ(resident.pixels, cpu.pixels) << params;
    EXPECT_EQ(cpu.pixels.size(), canvas.size()) << params;
    // A flat canvas casts no shadow and keeps its colour through an aperture.
    const std::string text = params;
    if (text.find("long_shadow") == std::string::npos && text.find("bokeh") == std::string::npos)
      EXPECT_NE(cpu.pixels, canvas) << params;
  }
  gpu_residency_enabled().store(true);
}

}  // namespace
}  // namespace qv
