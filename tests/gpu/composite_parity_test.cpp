/*
 * Holds the GPU compositing passes to reference results. Hand-picked pixels first pin
 * composite_pixel_cpu, which then serves as the reference for the GPU composite over a grid of
 * modes, alphas, opacities and gates. The masked composite is instead compared with two GPU passes
 * run one after the other. Each comparison uploads its images, runs the pass and downloads the
 * result; a separate test covers buffers too short for the image.
 */
#include <gtest/gtest.h>

#include "gpu/composite.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// Red goes in the lowest byte and alpha in the highest, so rgba(200, 40, 10, 255) is 0xFF0A28C8.
// Each argument must be at most 255, or it spills into the next channel.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

TEST(CompositeCpu, AnchorsOfTheBlendTable) {
  struct Case {
    const char* name;
    uint32_t mode;
    float opacity;
    uint32_t base, overlay, want;
  };
  const uint32_t red = rgba(200, 40, 10, 255), white = rgba(255, 255, 255, 255), black = rgba(0, 0, 0, 255);
  // These rows have answers that can be worked out without the blend code: multiplying 200 by
  // 255/255 leaves 200, and a difference with itself is 0. The clear row expects 0 although both
  // inputs carry colour, so colour under zero alpha must be dropped.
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
    // The image is one pixel, and the channel gates are left at their defaults.
    CompositeParams p{1, 1, c.mode, c.opacity};
    EXPECT_EQ(composite_pixel_cpu(p, c.base, c.overlay), c.want) << c.name;
  }
}

TEST_F(GpuTest, KernelsRefuseInputsShorterThanTheImage) {
  // Sixteen pixels are 64 bytes and a 17x1 image needs 68, so the short buffer misses by a single
  // pixel.
  auto small = upload_layer_buffer(ctx(), std::vector<uint8_t>(16 * 4));
  auto full = upload_layer_buffer(ctx(), std::vector<uint8_t>(17 * 4));
  ASSERT_TRUE(small.ok() && full.ok());
  // Here the layer is the short input, while the base is long enough.
  auto c = composite_layers_gpu(*registry().find("composite"), ctx(), *full, *small, 17, 1, 0, 1, {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "gpu_composite: input buffer of 64 bytes is smaller than 17x1 RGBA (68 bytes)");
  auto enc = CommandEncoder::create(ctx(), "test.masked.enc");
  ASSERT_TRUE(enc.ok());
  const MaskedCompositeParams masked{{17, 1}};
  // Base and layer are both long enough this time, so the refusal must come from the size of the
  // mask.
  auto m =
      encode_masked_composite_pass(*registry().find("composite_masked"), ctx(), *enc, *full, *full, *small, masked);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "gpu_composite_masked: input buffer of 64 bytes is smaller than 17x1 RGBA (68 bytes)");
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
  // The last two values lie outside 0 to 1, so both sides must treat such an opacity alike.
  const std::vector<float> opacities{0.0f, 0.31f, 0.5f, 1.0f, 1.5f, -0.2f};
  // The second gate gives each channel a different weight, with blue shut off, so swapped channels
  // would show.
  const std::vector<ChannelOpacity> gates{{}, {0.25f, 1.0f, 0.0f, 0.6f}};
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
    auto base = testing::test_image(w, h, 11), over = testing::test_image(w, h, 12);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // References are needed here, since the alphas are written back into the images before the
        // upload.
        auto& b = base[y * w + x];
        auto& o = over[y * w + x];
        // The mask keeps the three colour bytes and replaces the alpha. Both sizes are at least
        // seven pixels each way, so all 49 pairs of the seven alphas occur.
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
          // The gate travels inside the params here, but as its own argument in the GPU call
          // below; both must carry the same values.
          for (size_t i = 0; i < want.size(); ++i) want[i] = composite_pixel_cpu(p, base[i], over[i]);
          auto out = composite_layers_gpu(*pipelines, ctx(), *gb, *go, w, h, mode, opacity, gate);
          ASSERT_TRUE(out.ok()) << out.error();
          auto got = download_layer_buffer(ctx(), out->buffer, out->buffer->size(), w, h);
          ASSERT_TRUE(got.ok()) << got.error();
          // One step per channel is allowed between the CPU and GPU results.
          EXPECT_LE(testing::max_channel_diff(testing::as_words(*got), want), 1)
              << "mode " << mode << " opacity " << opacity << " gate " << gate.red << " " << w << "x" << h;
        }
  }
}

// The one-pass masked composite against the mask pass followed by the composite, byte for byte:
// every mask source, inverted or not, under modes whose arithmetic differs, opacity and gates.
TEST_F(GpuTest, MaskedCompositeIsTheMaskPassThenTheComposite) {
  const auto* composite = registry().find("composite");
  const auto* masked = registry().find("composite_masked");
  const auto* layer_mask = registry().find("layer_mask");
  ASSERT_TRUE(composite && masked && layer_mask);
  const uint32_t alphas[] = {0, 1, 37, 128, 200, 254, 255};
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
    auto base = testing::test_image(w, h, 21), over = testing::test_image(w, h, 22),
         mask = testing::test_image(w, h, 23);
    for (uint32_t i = 0; i < w * h; ++i) {
      // Layer alpha changes with every pixel and mask alpha with every row, so a row of at least
      // seven pixels meets each layer alpha under one mask alpha.
      over[i] = (over[i] & 0x00FFFFFFu) | alphas[i % 7] << 24;
      mask[i] = (mask[i] & 0x00FFFFFFu) | alphas[(i / w) % 7] << 24;
    }
    auto gb = upload_layer_buffer(ctx(), testing::as_bytes(base));
    auto go = upload_layer_buffer(ctx(), testing::as_bytes(over));
    auto gm = upload_layer_buffer(ctx(), testing::as_bytes(mask));
    ASSERT_TRUE(gb.ok() && go.ok() && gm.ok());
    for (uint32_t source : {0u, 1u, 2u})
      for (uint32_t invert : {0u, 1u})
        for (uint32_t mode : {0u, 1u, 6u, 9u})
          for (const auto& [opacity, gate] :
               {std::pair{1.0f, ChannelOpacity{}}, {0.45f, ChannelOpacity{1, 0.3f, 0, 0.8f}}}) {
            const std::string what = "source " + std::to_string(source) + " invert " + std::to_string(invert) +
                                     " mode " + std::to_string(mode) + " " + std::to_string(w) + "x" +
                                     std::to_string(h);
            const LayerMaskParams mp{w, h, source, invert};
            const KernelPass pass{*layer_mask, "main", pass_labels("test.layer_mask"), uint64_t(w) * h * 4, w, h};
            // The mask pass takes the mask, the layer and the base in that order. Its output then
            // stands in for the layer in the composite below.
            auto through = run_kernel_pass(ctx(), pass, params_bytes(mp), {*gm, *go, *gb, nullptr});
            ASSERT_TRUE(through.ok()) << through.error();
            auto two = composite_layers_gpu(*composite, ctx(), *gb, *through, w, h, mode, opacity, gate);
            ASSERT_TRUE(two.ok()) << two.error();
            auto enc = CommandEncoder::create(ctx(), "test.masked.enc");
            ASSERT_TRUE(enc.ok());
            // The inner braces fill the composite's own params; the mask source and the invert
            // flag follow them.
            const MaskedCompositeParams params{
                {w, h, mode, opacity, gate.red, gate.green, gate.blue, gate.alpha}, source, invert};
            // This call records into the encoder, so its output buffer may be read only after the
            // submit below.
            auto one = encode_masked_composite_pass(*masked, ctx(), *enc, *gb, *go, *gm, params);
            ASSERT_TRUE(one.ok()) << one.error();
            ASSERT_TRUE(submit(ctx(), std::move(*enc)).ok());
            auto want = download_layer_buffer(ctx(), two->buffer, two->buffer->size(), w, h);
            auto got = download_layer_buffer(ctx(), one->buffer, one->buffer->size(), w, h);
            ASSERT_TRUE(want.ok() && got.ok());
            // No tolerance is given, unlike the CPU comparison: both sides come from the GPU and
            // must agree in every byte.
            EXPECT_EQ(*got, *want) << what;
          }
  }
}

}  // namespace
}  // namespace qv::gpu
