/*
 * Drives a ResidentBatch through recording, submission and a failed submission, and checks when
 * its pending cache entries reach the EffectCache. A recorded per-pixel pass first waits in
 * per_pixel_run, moves into the encoder when the next pass arrives, and is submitted at the pass
 * limit or by flush_resident_batch. Entries follow the same path: they sit in the batch until a
 * submission succeeds, and a failed one drops them.
 */
#include "render/resident_batch.hpp"

#include <gtest/gtest.h>

#include "effects/data_corruption/bit_plane.hpp"
#include "gpu/test_seam.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

gpu::PerPixelParams invert_plane(std::uint32_t w, std::uint32_t h) {
  return effects::bit_plane_per_pixel_params({"invert", 0}, w, h);
}

// A pass waits in the batch until the next one is recorded (a pass whose input something else may
// read starts a run of its own); the 32nd recorded pass submits the batch, and only then are the
// entries stored.
TEST_F(GpuTest, ThirtyTwoPassesSubmitOnceAfterTheLastAndOnlyThenStoreTheirEntries) {
  EffectCache cache;
  ResidentBatch batch;
  const auto& pipelines = *registry().find("per_pixel");
  LayerImage current = testing::gpu_image(33, 31, 1);
  const Bytes start = testing::image_bytes(current);
  // Pass 33 is the first one recorded after the automatic submission, and pass 34 makes the number
  // of flips even.
  for (int pass = 1; pass <= 34; ++pass) {
    auto input = layer_image_to_gpu(current, ctx());
    ASSERT_TRUE(input.ok());
    auto out = record_per_pixel_pass(pipelines, ctx(), batch, &cache, invert_plane(33, 31), (*input)->buffer);
    ASSERT_TRUE(out.ok()) << out.error();
    current = make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
    ASSERT_TRUE(batch.per_pixel_run);
    EXPECT_EQ(batch.per_pixel_run->steps.size(), 1u);
    if (pass == 1) batch.pending_cache_entries.emplace_back("first", current);
    if (pass <= 32) {
      // The count trails by one because the newest pass still waits: at pass 2 only pass 1 is in
      // the encoder, and at pass 32 the count is 31.
      EXPECT_EQ(batch.pass_count, std::uint32_t(pass - 1));
      EXPECT_EQ(batch.encoder.has_value(), pass > 1);
      EXPECT_FALSE(cache.get("first")) << "stored before its pass was submitted";
    }
    // Recording pass 33 moves pass 32 into the encoder, which reaches the limit and submits; pass
    // 33 itself stays waiting, so the count reads 0.
    if (pass == 33) {
      EXPECT_FALSE(batch.encoder.has_value());
      EXPECT_EQ(batch.pass_count, 0u);
      EXPECT_TRUE(batch.pending_cache_entries.empty());
      EXPECT_TRUE(cache.get("first"));
    }
  }
  // Two passes are left here, 33 in the encoder and 34 waiting, and the flush has to submit both
  // before the read-back below.
  ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
  EXPECT_FALSE(batch.per_pixel_run);
  EXPECT_FALSE(batch.encoder.has_value());
  // An even number of bit-0 flips gives the start image back.
  EXPECT_EQ(testing::image_bytes(current), start);
}

TEST_F(GpuTest, AFlushWithoutWorkStoresThePendingEntriesInOrder) {
  EffectCache cache;
  ResidentBatch batch;
  batch.pending_cache_entries.emplace_back("k", testing::cpu_image(2, 2, 1));
  batch.pending_cache_entries.emplace_back("k", testing::cpu_image(3, 3, 2));
  // Set by hand with no encoder present, to show that the flush resets the count even when it has
  // nothing to submit.
  batch.pass_count = 5;
  ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
  EXPECT_EQ(batch.pass_count, 0u);
  auto stored = cache.get("k");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, 3u) << "the later entry of a key wins";
}

TEST_F(GpuTest, ALostDeviceAtSubmissionFailsTheFlushAndStoresNothing) {
  EffectCache cache;
  ResidentBatch batch;
  auto input = layer_image_to_gpu(testing::cpu_image(8, 8, 1), ctx());
  ASSERT_TRUE(input.ok());
  auto out =
      record_per_pixel_pass(*registry().find("per_pixel"), ctx(), batch, &cache, invert_plane(8, 8), (*input)->buffer);
  ASSERT_TRUE(out.ok()) << out.error();
  batch.pending_cache_entries.emplace_back("k", testing::cpu_image(8, 8, 2));
  // Set only after recording, so that the submission is the step that fails.
  gpu::test_seam::faults().lose_device_on_submit = true;
  auto flushed = flush_resident_batch(batch, &cache);
  // Cleared before the first assertion, since a failing ASSERT returns from the test and would
  // leave the device lost for the tests after it.
  gpu::test_seam::clear_device_lost();
  ASSERT_FALSE(flushed.ok());
  EXPECT_NE(flushed.error().find("vkQueueSubmit"), std::string::npos) << flushed.error();
  EXPECT_FALSE(batch.encoder.has_value());
  EXPECT_TRUE(batch.pending_cache_entries.empty());
  EXPECT_FALSE(cache.get("k"));
}

}  // namespace
}  // namespace qv
