// The anisotropic Kuwahara filter on the resident path against its CPU passes: within one step
// except where a tap lies on a sector or ellipse boundary and a rounding difference moves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "effects/effect_registry.hpp"
#include "effects/filter/anisotropic_kuwahara.hpp"
#include "json/text.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

TEST_F(GpuTest, AnisotropicKuwaharaAgreesWithItsCpuPasses) {
  // Smooth colour waves crossed by a diagonal edge: on noise the thin ellipses of strong edges hold
  // a tap or two a sector, and a rounding difference that moves one tap moves the whole mean.
  const std::uint32_t w = 29, h = 23;
  Bytes input(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        input[(std::size_t(y) * w + x) * 4 + c] =
            c == 3 ? std::uint8_t(255 - x * 3)
                   : std::uint8_t(std::clamp(120.0 + 60 * std::sin(x / (2.0 + c)) * std::cos(y / 3.0) +
                                                 (x + y > 26 ? 50 : -50) + ((x * 7 + y * 13 + c) % 5),
                                             0.0, 255.0));
  const LayerImage image = make_cpu_layer_image(input, w, h);
  for (const char* params :
       {R"({"kernelRadius":3,"kernelRadiusUnit":"px","tensorBlurSigma":1.5,"tensorBlurSigmaUnit":"px"})",
        R"({"kernelRadius":5,"kernelRadiusUnit":"px","oilStrength":0.8,"strokeScale":3,"eccentricity":3})",
        R"({"iterations":2,"sharpness":2})"}) {
    const json::Value parameters = json::parse(params).value();
    const auto record = effects::anisotropic_kuwahara_parameters_from_value(parameters).value();
    const effects::KuwaharaSettings s = effects::resolve_anisotropic_kuwahara(record, w, h);
    Bytes cpu = input;
    for (std::uint32_t pass = 0; pass < s.iterations; ++pass) cpu = effects::anisotropic_kuwahara_cpu_pass(cpu, s);
    ASSERT_TRUE(effects::effect_resident_eligible("anisotropic_kuwahara", parameters));
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "anisotropic_kuwahara",
                                                           .input = image,
                                                           .parameters = parameters,
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << params << ": " << out.error;
    ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
    const Bytes gpu = testing::image_bytes(out.image);
    ASSERT_EQ(gpu.size(), cpu.size());
    std::size_t beyond = 0;
    int most = 0;
    for (std::size_t i = 0; i < gpu.size(); ++i) {
      beyond += std::abs(int(gpu[i]) - int(cpu[i])) > 1;
      most = std::max(most, std::abs(int(gpu[i]) - int(cpu[i])));
    }
    EXPECT_LE(most, 8) << params;
    EXPECT_LE(beyond, gpu.size() / 200) << params << ": " << beyond << " bytes differ by more than one step";
    EXPECT_NE(cpu, input) << params;
  }
}

}  // namespace
}  // namespace qv
