#include <gtest/gtest.h>

#include "gpu/composite.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

TEST(CompositeCpu, AnchorsOfTheBlendTable) {
  struct Case {
    const char* name;
    uint32_t mode;
    float opacity;
    uint32_t base, overlay, want;
  };
  const uint32_t red = rgba(200, 40, 10, 255), white = rgba(255, 255, 255, 255), black = rgba(0, 0, 0, 255);
  for (const Case& c : std::vector<Case>{
           {"normal opaque shows the layer", 0, 1, red, rgba(1, 2, 3, 255), rgba(1, 2, 3, 255)},
           {"opacity 0 keeps the base", 0, 0, red, white, red},
           {"multiply by white keeps the base", 1, 1, red, white, red},
           {"screen with black keeps the base", 2, 1, red, black, red},
           {"difference with itself is black", 10, 1, red, red, black},
           {"exclusion with black keeps the base", 11, 1, red, black, red},
           {"darken with white keeps the base", 4, 1, red, white, red},
           {"lighten with white is white", 5, 1, red, white, white},
           {"transparent layer over transparent base is clear", 3, 1, rgba(9, 9, 9, 0), rgba(80, 90, 100, 0), 0},
           {"unknown mode composites as normal", 42, 1, red, rgba(5, 6, 7, 255), rgba(5, 6, 7, 255)},
       }) {
    CompositeParams p{1, 1, c.mode, c.opacity};
    EXPECT_EQ(composite_pixel_cpu(p, c.base, c.overlay), c.want) << c.name;
  }
}

TEST_F(GpuTest, KernelsRefuseInputsShorterThanTheImage) {
  auto small = upload_layer_buffer(ctx(), std::vector<uint8_t>(16 * 4));
  auto full = upload_layer_buffer(ctx(), std::vector<uint8_t>(17 * 4));
  ASSERT_TRUE(small.ok() && full.ok());
  auto c = composite_layers_gpu(*registry().find("composite"), ctx(), *full, *small, 17, 1, 0, 1, {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "gpu_composite: input buffer of 64 bytes is smaller than 17x1 RGBA (68 bytes)");
  PerPixelParams p;
  p.width = 17;
  p.height = 1;
  EXPECT_FALSE(encode_per_pixel_resident(*registry().find("per_pixel"), ctx(), p, *small).ok());
}

TEST_F(GpuTest, CompositeMatchesItsCpuTwinOverModesAlphasAndOpacities) {
  const auto* pipelines = registry().find("composite");
  ASSERT_NE(pipelines, nullptr);
  // Base alpha varies along x, layer alpha along y: every pair of the grid meets, with colour
  // kept under alpha 0.
  const uint32_t alphas[] = {0, 1, 37, 128, 200, 254, 255};
  const std::vector<float> opacities{0.0f, 0.31f, 0.5f, 1.0f, 1.5f, -0.2f};
  const std::vector<ChannelOpacity> gates{{}, {0.25f, 1.0f, 0.0f, 0.6f}};
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
    auto base = testing::test_image(w, h, 11), over = testing::test_image(w, h, 12);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        auto& b = base[y * w + x];
        auto& o = over[y * w + x];
        b = (b & 0x00FFFFFFu) | alphas[x % 7] << 24;
        o = (o & 0x00FFFFFFu) | alphas[y % 7] << 24;
      }
    auto gb = upload_layer_buffer(ctx(), testing::as_bytes(base));
    auto go = upload_layer_buffer(ctx(), testing::as_bytes(over));
    ASSERT_TRUE(gb.ok() && go.ok());
    for (uint32_t mode = 0; mode < 12; ++mode)
      for (float opacity : opacities)
        for (const auto& gate : gates) {
          CompositeParams p{w, h, mode, opacity, gate.red, gate.green, gate.blue, gate.alpha};
          std::vector<uint32_t> want(base.size());
          for (size_t i = 0; i < want.size(); ++i) want[i] = composite_pixel_cpu(p, base[i], over[i]);
          auto out = composite_layers_gpu(*pipelines, ctx(), *gb, *go, w, h, mode, opacity, gate);
          ASSERT_TRUE(out.ok()) << out.error();
          auto got = download_layer_buffer(ctx(), out->buffer, out->buffer->size(), w, h);
          ASSERT_TRUE(got.ok()) << got.error();
          EXPECT_LE(testing::max_channel_diff(testing::as_words(*got), want), 1)
              << "mode " << mode << " opacity " << opacity << " gate " << gate.red << " " << w << "x" << h;
        }
  }
}

}  // namespace
}  // namespace qv::gpu
