/*
 * Compares composite results between blend mode numbers and against the base image. The fixture
 * uploads one fixed pair of 33x31 images, and `run` composites them on the GPU and downloads the
 * words, so two runs differ only in the arguments given. One further test makes the same kind of
 * comparison on the CPU function alone.
 */
#include <gtest/gtest.h>

#include "gpu/composite.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

class CompositeModes : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A skip raised in the base SetUp returns from that call alone, so the uploads need this check
    // of their own.
    if (IsSkipped()) return;
    base_ = testing::test_image(33, 31, 51);
    over_ = testing::test_image(33, 31, 52);
    gb_ = *upload_layer_buffer(ctx(), testing::as_bytes(base_));
    go_ = *upload_layer_buffer(ctx(), testing::as_bytes(over_));
  }
  std::vector<uint32_t> run(uint32_t mode, float opacity, ChannelOpacity gate = {},
                            const BufferHandle* overlay = nullptr) {
    auto out = composite_layers_gpu(*registry().find("composite"), ctx(), gb_, overlay ? *overlay : go_, 33, 31, mode,
                                    opacity, gate);
    EXPECT_TRUE(out.ok()) << out.error();
    auto bytes = download_layer_buffer(ctx(), out->buffer, out->buffer->size(), 33, 31);
    EXPECT_TRUE(bytes.ok());
    return testing::as_words(*bytes);
  }
  std::vector<uint32_t> base_, over_;
  BufferHandle gb_, go_;
};

TEST(CompositeCpu, OverlayGivesHardLightBytesForEveryPair) {
  // The fixed seed makes the 200000 pairs repeatable; each base is one step of the sequence and
  // its layer the next.
  uint32_t seed = 1;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t base = seed;
    seed = seed * 1664525u + 1013904223u;
    CompositeParams overlay{1, 1, 3, 0.8f}, hard{1, 1, 8, 0.8f};
    ASSERT_EQ(composite_pixel_cpu(overlay, base, seed), composite_pixel_cpu(hard, base, seed)) << base << " " << seed;
  }
}

TEST_F(CompositeModes, OverlayIsHardLightAndUnknownModesAreNormal) {
  for (float opacity : {1.0f, 0.45f}) {
    EXPECT_EQ(run(3, opacity), run(8, opacity)) << "opacity " << opacity;
    const auto normal = run(0, opacity);
    EXPECT_EQ(run(12, opacity), normal);
    EXPECT_EQ(run(4000, opacity), normal);
  }
  EXPECT_EQ(run(5, 2.0f), run(5, 1.0f)) << "opacity clamps to 1";
}

TEST_F(CompositeModes, TransparentLayerAndAlphaGateKeepTheBase) {
  std::vector<uint32_t> clear(over_.size());
  // Colour stays under alpha 0, so a mode that lets hidden colour through would show.
  for (size_t i = 0; i < clear.size(); ++i) clear[i] = over_[i] & 0x00FFFFFFu;
  auto gclear = *upload_layer_buffer(ctx(), testing::as_bytes(clear));
  // Where the base is transparent too, the result is transparent black, colour dropped.
  std::vector<uint32_t> want = base_;
  for (auto& w : want)
    if (w >> 24 == 0) w = 0;
  for (uint32_t mode = 0; mode < 12; ++mode) {
    EXPECT_LE(testing::max_channel_diff(run(mode, 1.0f, {}, &gclear), want), 1) << "mode " << mode;
    // The gate's last value, 0, shuts off alpha alone: colour may change, but alpha must match the
    // base exactly.
    const auto gated = run(mode, 0.7f, {1, 1, 1, 0});
    for (size_t i = 0; i < gated.size(); ++i)
      ASSERT_EQ(gated[i] >> 24, base_[i] >> 24) << "mode " << mode << " at " << i;
  }
}

}  // namespace
}  // namespace qv::gpu
