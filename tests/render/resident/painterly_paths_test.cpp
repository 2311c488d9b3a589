// Wax, watercolour, airbrush and plastic wrap on the resident path against the CPU dispatcher,
// whose entries run the same GPU chains after an upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

// Each case goes through the CPU dispatcher and then the resident one, and the two byte arrays are
// compared.
TEST_F(GpuTest, PainterlyChainsAgreeWithTheCpuDispatcher) {
  struct Case {
    const char* type;
    const char* params;
  };
  const Case cases[] = {
      {"surface", R"({"effectType":"wax","waxBlur":0.3,"waxAberration":0.5})"},
      {"surface", R"({"effectType":"wax","waxBlur":0})"},
      {"filter", R"({"effectType":"watercolor","watercolorBleed":2,"watercolorBleedUnit":"px"})"},
      {"filter", R"({"effectType":"airbrush","airbrushRadius":3,"airbrushRadiusUnit":"px","airbrushGlow":0.8,)"
                 R"("airbrushGlowRadius":24.2,"airbrushGlowRadiusUnit":"px"})"},
      {"surface", R"({"effectType":"plastic_wrap","seed":9})"},
  };
  // The 1x1 image is the degenerate end: a blur or bleed has no neighbouring pixel to read there,
  // yet both paths must still succeed and agree.
  for (const auto& [w, h] : {std::pair{21u, 18u}, std::pair{1u, 1u}}) {
    const LayerImage image = testing::cpu_image(w, h, 6);
    const Bytes input = testing::image_bytes(image);
    for (const Case& c : cases) {
      const json::Value parameters = json::parse(c.params).value();
      // Checked ahead of the dispatch, so parameters that are not eligible fail here by name and
      // not as an unexpected outcome kind.
      ASSERT_TRUE(effects::effect_resident_eligible(c.type, parameters)) << c.params;
      auto cpu = dispatch_effect_cpu(CpuEffectCall{
          .effect_type = c.type, .pixels = input, .width = w, .height = h, .parameters = parameters, .effect_id = "e"});
      ASSERT_TRUE(cpu.ok()) << c.params << ": " << cpu.error();
      // A new cache and batch for each case, so nothing kept from an earlier case can stand in for
      // this one's work.
      EffectCache cache;
      ResidentBatch batch;
      auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = c.type,
                                                             .input = image,
                                                             .parameters = parameters,
                                                             .effect_id = "e",
                                                             .batch = batch,
                                                             .effect_cache = &cache});
      ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << c.params << ": " << out.error;
      // The dispatch records into the batch, so the flush has to come before the output's bytes
      // are read.
      ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
      const Bytes gpu = testing::image_bytes(out.image);
      // The loop below indexes both arrays by the GPU size, so unequal sizes must stop the test
      // first.
      ASSERT_EQ(gpu.size(), cpu->pixels.size());
      int most = 0;
      for (std::size_t i = 0; i < gpu.size(); ++i) most = std::max(most, std::abs(int(gpu[i]) - int(cpu->pixels[i])));
      EXPECT_LE(most, 1) << c.params << " on " << w << "x" << h;
      // Skipped for 1x1, where a lone pixel may come back unchanged.
      if (w > 1) EXPECT_NE(gpu, input) << c.params;
    }
  }
}

}  // namespace
}  // namespace qv
