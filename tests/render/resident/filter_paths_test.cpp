// The filter effect's kinds on the resident path against the CPU dispatcher: each kind with a GPU
// form stays within one step, kinds without one are left to the CPU walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

// Each filter kind is rendered twice at several frame sizes, once by the CPU dispatcher and once
// by the resident one, and the largest byte difference must not pass one step. The resident side
// takes three calls in order: dispatch into a batch, flush the batch, then read the image's bytes.
// A second test renders nothing and only asks the registry which parameter sets it accepts.
TEST_F(GpuTest, FilterKindsAgreeWithTheCpuWithinOneStep) {
  // One workgroup, one pixel, a column, and several workgroups each way.
  for (const auto& [w, h] : {std::pair{13u, 9u}, std::pair{1u, 1u}, std::pair{3u, 40u}, std::pair{33u, 31u}}) {
    // The resident call takes the layer image and the CPU call takes its bytes, so both start from
    // the same picture.
    const LayerImage image = testing::cpu_image(w, h, 6);
    const Bytes input = testing::image_bytes(image);
    // Several values sit at the edges of their range: radius 0, a negative radius, very small
    // sigmas, and radii of 50 and 60, which exceed the longest side used here, 40. On the 1x1
    // frame every neighbour a kernel reaches for lies outside the picture.
    for (
        const char* params :
        {R"({"effectType":"blur","radius":3})",
         R"({"effectType":"blur","radius":0})",
         R"({"effectType":"blur","radius":60})",
         R"({"effectType":"gaussian_blur","sigma":1.2})",
         R"({"effectType":"gaussian_blur","sigma":0.05})",
         R"({"effectType":"gaussian_blur","sigma":0.11})",
         R"({"effectType":"box_blur","radius":2})",
         R"({"effectType":"box_blur","radius":-3})",
         R"({"effectType":"box_blur","radius":50})",
         R"({"effectType":"sobel"})",
         R"({"effectType":"prewitt"})",
         R"({"effectType":"laplace"})",
         R"({"effectType":"emboss"})",
         R"({"effectType":"edge_detection"})",
         R"({"effectType":"invert"})",
         R"({"effectType":"solarize"})",
         R"({"effectType":"threshold","threshold":100})",
         R"({"effectType":"posterize","posterizeLevels":3})",
         R"({"effectType":"motion_blur","distance":4,"distanceUnit":"px","angle":30})",
         R"({"effectType":"zoom_blur","blurStrength":0.5,"centerX":0.3})",
         R"({"effectType":"spin_blur","angle":45})",
         R"({"effectType":"tilt_shift_blur","blurRadius":3,"blurRadiusUnit":"px","focusWidth":2,"focusWidthUnit":"px",)"
         R"("depthFalloff":2,"depthFalloffUnit":"px"})",
         R"({"effectType":"sharpen","blurRadius":2,"blurRadiusUnit":"px","amount":120,"threshold":4})",
         R"({"effectType":"sharpen"})"}) {
      const json::Value parameters = json::parse(params).value();
      ASSERT_TRUE(effects::effect_resident_eligible("filter", parameters)) << params;
      auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "filter",
                                                   .pixels = input,
                                                   .width = w,
                                                   .height = h,
                                                   .parameters = parameters,
                                                   .effect_id = "e"});
      ASSERT_TRUE(cpu.ok()) << params << ": " << cpu.error();
      // Cache and batch are new for each case. All cases share the effect id "e", so a cache kept
      // across them could let one case see another's entries.
      EffectCache cache;
      ResidentBatch batch;
      auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "filter",
                                                             .input = image,
                                                             .parameters = parameters,
                                                             .effect_id = "e",
                                                             .batch = batch,
                                                             .effect_cache = &cache});
      // Eligibility alone does not prove that the GPU form ran. Only the Image outcome carries a
      // picture to compare, so a declined or failed call stops here with its error.
      ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << params << ": " << out.error;
      // The flush comes before the bytes are read, with the same cache the dispatch was given.
      ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
      const Bytes gpu = testing::image_bytes(out.image);
      ASSERT_EQ(gpu.size(), cpu->pixels.size());
      int most = 0;
      for (std::size_t i = 0; i < gpu.size(); ++i) most = std::max(most, std::abs(int(gpu[i]) - int(cpu->pixels[i])));
      // Unlike the distortion tests, nothing here demands a change from the input, since a blur of
      // a single pixel has no neighbours to mix in.
      EXPECT_LE(most, 1) << params << " on " << w << "x" << h;
    }
  }
}

TEST_F(GpuTest, FilterKindsWithoutAGpuFormStayOnTheCpu) {
  // The first two sets name no effectType at all. The last names a kind that does have a GPU form,
  // but with 65 samples, one more than the count accepted below.
  for (const char* params :
       {"{}", R"({"brightness":10})", R"({"effectType":"halftone"})", R"({"effectType":"motion_blur","samples":65})"})
    EXPECT_FALSE(effects::effect_resident_eligible("filter", json::parse(params).value())) << params;
  // The accepted side of the sample limit: 64 still runs on the GPU, so a limit set one too low
  // would fail here.
  EXPECT_TRUE(
      effects::effect_resident_eligible("filter", json::parse(R"({"effectType":"spin_blur","samples":64})").value()));
}

}  // namespace
}  // namespace qv
