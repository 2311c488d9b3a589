// The dither's resident form against the CPU dispatcher (whose screen and modulated diffuse run
// the same kernels after their own round trip, or the CPU table screen): byte for byte, the
// cell-averaged forms, the grey working copy and the input's alpha included; forms without a GPU
// form (error diffusion, a bleeding modulated diffuse) decline to the CPU entry.
#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

TEST_F(GpuTest, DitherResidentScreensMatchTheCpuDispatcher) {
  struct Case {
    std::uint32_t w, h;
    const char* params;
    bool resident;  // false: no GPU form, the CPU entry renders
  } cases[] = {
      {17, 9, R"("method":"ordered","pattern":"bayer4","levels":2)", true},
      // 10 x 10 in cells of 4: a 3 x 3 screen whose last blocks average 2 x 4, 4 x 2 and 2 x 2.
      {10, 10, R"("method":"ordered","pattern":"bayer8","levels":3,"dotSize":4)", true},
      {13, 7, R"("method":"ordered","pattern":"clustered_dot_4","dotSize":3,"densityMode":"coarsen")", true},
      {12, 11, R"("method":"random","levels":4,"dotSize":2)", true},
      {16, 16, R"("method":"procedural","levels":2)", true},
      {9, 9, R"("method":"none","quantMode":"palette","palette":"gameboy")", true},
      // Grey levels screen the grey working copy, made on the GPU.
      {8, 8, R"("method":"ordered","pattern":"blue_noise","channels":"mono")", true},
      {10, 10, R"("method":"random","channels":"mono","levels":3,"dotSize":4)", true},
      {8, 8, R"("method":"modulated_diffuse")", true},
      {11, 13, R"("method":"modulated_diffuse","diffuseAngle":30,"channels":"mono","dotSize":3)", true},
      {9, 7, R"("method":"modulated_diffuse","bleed":0.5)", false},
      {9, 7, R"("method":"error_diffusion")", false},
  };
  for (const Case& c : cases) {
    const Bytes input = testing::image_bytes(testing::cpu_image(c.w, c.h, c.w * 31 + c.h));
    const json::Value parameters = json::parse(std::string(R"({"effectType":"dither",)") + c.params + "}").value();
    auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "texture",
                                                 .pixels = input,
                                                 .width = c.w,
                                                 .height = c.h,
                                                 .parameters = parameters,
                                                 .effect_id = "e"});
    ASSERT_TRUE(cpu.ok()) << c.params << ": " << cpu.error();
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "texture",
                                                           .input = make_cpu_layer_image(input, c.w, c.h),
                                                           .parameters = parameters,
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    if (!c.resident) {
      EXPECT_EQ(out.kind, ResidentOutcome::Kind::Declined) << c.params << ": " << out.error;
      continue;
    }
    ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << c.params << ": " << out.error;
    ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
    const Bytes got = testing::image_bytes(out.image);
    ASSERT_EQ(got.size(), input.size()) << c.params;
    EXPECT_EQ(got, cpu->pixels) << c.params;
    for (std::size_t i = 3; i < got.size(); i += 4) ASSERT_EQ(got[i], input[i]) << c.params << " alpha at " << i;
  }
}

}  // namespace
}  // namespace qv
