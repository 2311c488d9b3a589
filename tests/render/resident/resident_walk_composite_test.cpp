/*
 * Checks how an item's output is laid over the image below it: when it simply replaces that image,
 * when the blend runs on the GPU, and when it falls back to the CPU. GPU composites are recorded
 * in a batch and need a flush before they are read, while the CPU fallback returns finished bytes.
 * The last tests cover the operands of that fallback, which are an error if they are on the GPU
 * and no context is given.
 */
#include "render/resident_walk_composite.hpp"

#include <gtest/gtest.h>

#include "render/layer_blend.hpp"
#include "render/resident_composite.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using document::ChannelOpacity;
using gpu::testing::GpuTest;

// The defaults describe an ungated, unmasked effect, so a table row spells out only what departs
// from that. The three trailing flags are positional: mask, over, image.
LayerFields fields_of(std::optional<std::string> blend, float opacity,
                      std::optional<ChannelOpacity> channels = std::nullopt, bool mask = false, bool over = false,
                      bool image = false) {
  return LayerFields{std::move(blend), opacity, channels, mask, over, image};
}

// An effect counts as opaque within a small margin: 0.9999995 passes and 0.99 does not. Channel
// gates that are all 1 after clamping count as no gates, but one gate at 0 is enough to need a
// real composite.
TEST(ReplacesPlainly, OnlyANormalOpaqueUngatedUnmaskedEffect) {
  struct Case {
    LayerFields fields;
    bool plain;
  };
  const Case cases[] = {
      {fields_of(std::nullopt, 1.0f), true},
      {fields_of("normal", 1.0f), true},
      {fields_of(std::nullopt, 0.9999995f), true},
      {fields_of(std::nullopt, 0.99f), false},
      // An image layer follows the CPU walk's rule: only at 1 or more.
      {fields_of(std::nullopt, 0.9999995f, std::nullopt, false, false, true), false},
      {fields_of(std::nullopt, 1.0f, std::nullopt, false, false, true), true},
      {fields_of(std::nullopt, 1.5f, std::nullopt, false, false, true), true},
      {fields_of("Normal", 1.0f), false},  // texts compare exactly
      {fields_of("multiply", 1.0f), false},
      {fields_of(std::nullopt, 1.0f, ChannelOpacity{1, 1, 1, 1}), true},
      {fields_of(std::nullopt, 1.0f, ChannelOpacity{2, 1, 1, 1}), true},  // clamped to 1
      {fields_of(std::nullopt, 1.0f, ChannelOpacity{1, 1, 1, 0}), false},
      {fields_of(std::nullopt, 1.0f, std::nullopt, true), false},
      {fields_of(std::nullopt, 1.0f, std::nullopt, false, true), false},
  };
  // The row index is printed on failure, since the rows have no names.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replaces_plainly(cases[i].fields), cases[i].plain) << i;
}

TEST_F(GpuTest, AnOutputOfAnotherSizeIsCompositedOnTheCpuAtItsOwnSize) {
  EffectCache cache;
  ResidentBatch batch;
  const LayerImage base = testing::gpu_image(20, 12, 1);
  // Half the base's size on both sides and held in CPU memory, while the base is on the GPU and
  // has to be read back for the blend.
  const LayerImage output = testing::cpu_image(10, 6, 2);
  const LayerFields fields = fields_of("screen", 0.5f);
  auto out = composite_item_output(fields, base, output, batch, &cache);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_FALSE(layer_image_is_gpu(*out));
  EXPECT_EQ(out->width, 10u);
  EXPECT_EQ(out->height, 6u);
  // The reference is the CPU composite called directly with the same operands, so the bytes have
  // to match exactly.
  auto want = composite_layer_cpu(testing::image_bytes(base), 20, 12, testing::image_bytes(output), 10, 6, 0.5f,
                                  fields.blend_mode, false, std::nullopt);
  ASSERT_TRUE(want.ok()) << want.error();
  EXPECT_EQ(testing::image_bytes(*out), want->pixels);
}

TEST_F(GpuTest, TheGpuCompositeRecordsOnePassAndKeepsTheResultResident) {
  EffectCache cache;
  ResidentBatch batch;
  const LayerImage base = testing::gpu_image(17, 9, 3);
  const LayerImage layer = testing::cpu_image(17, 9, 4);
  // The layer is still a CPU image, so the composite has to upload it. Mode 1 is the one compared
  // with "multiply" below.
  auto out = composite_layer_gpu(ctx(), batch, &cache, base, layer, 17, 9, 0.5f, 1, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(layer_image_is_gpu(*out));
  // The pass is counted at once; it does not wait for a following pass as a per-pixel effect does.
  EXPECT_EQ(batch.pass_count, 1u);
  ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
  const auto got = gpu::testing::as_words(testing::image_bytes(*out));
  const auto want =
      gpu::testing::as_words(blend_images(testing::image_bytes(base), testing::image_bytes(layer), "multiply", 0.5f));
  EXPECT_LE(gpu::testing::max_channel_diff(got, want), 1);
}

TEST(CpuCompositeOperands, AGpuImageWithoutAContextNamesItsRole) {
  // The buffer is default-constructed and no device is involved, so the missing context has to be
  // reported without reading it.
  const LayerImage gpu{1, 1, std::make_shared<const gpu::GpuLayerBuffer>()};
  const LayerImage cpu = make_cpu_layer_image({1, 2, 3, 4}, 1, 1);
  auto base = cpu_composite_operands(gpu, cpu, nullptr, "dim-changing composite");
  ASSERT_FALSE(base.ok());
  EXPECT_EQ(base.error(), "GPU buffer present without context (dim-changing composite base)");
  // With the operands swapped the base is usable and the layer is at fault; the message calls the
  // layer "result".
  auto layer = cpu_composite_operands(cpu, gpu, nullptr, "dim-changing composite");
  ASSERT_FALSE(layer.ok());
  EXPECT_EQ(layer.error(), "GPU buffer present without context (dim-changing composite result)");
}

// The base is read where it is; the layer's bytes are taken only when nothing else holds them.
TEST(CpuCompositeOperands, ALayerHeldElsewhereIsCopiedAndASoleOneTaken) {
  const LayerImage base = make_cpu_layer_image({9, 9, 9, 9}, 1, 1);
  LayerImage layer = make_cpu_layer_image({1, 2, 3, 4}, 1, 1);
  // The address of the layer's bytes is kept to tell a copy from a move: equal contents alone
  // would not show which one happened.
  const auto* layer_storage = std::get<std::shared_ptr<const Bytes>>(layer.pixels)->data();
  // The layer is passed as an lvalue, so this test still holds its bytes and they must survive the
  // call.
  auto copied = cpu_composite_operands(base, layer, nullptr, "x");
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(copied->base.get(), std::get<std::shared_ptr<const Bytes>>(base.pixels).get());
  EXPECT_EQ(copied->layer, (Bytes{1, 2, 3, 4}));
  EXPECT_NE(copied->layer.data(), layer_storage);
  EXPECT_EQ(testing::image_bytes(layer), (Bytes{1, 2, 3, 4}));
  // Giving up the last holder lets the bytes be taken. This works only because the earlier result
  // has a copy of its own and no share in this storage.
  auto taken = cpu_composite_operands(base, std::move(layer), nullptr, "x");
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->layer.data(), layer_storage);
}

}  // namespace
}  // namespace qv
