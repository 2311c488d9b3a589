/*
 * Turns GPU timestamp ticks into pass durations and takes timed passes through their whole life on
 * a device. A measurement is begun with the names of its passes, hands out one pair of query
 * indices per pass, has its resolve recorded on the same encoder, and is finished after the
 * submit. Disabled timing is an empty optional that the same calls accept. Pending readbacks are
 * counted outside the context, so a test that reserves slots must give them back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/pass_timing.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

TEST(GpuPassTiming, DurationsSkipPassesWithoutTwoOrderedTicks) {
  const char* names[] = {"bright", "blur", "composite"};
  // The second pass ended before it started; the third has no end tick.
  const uint64_t ticks[] = {1000, 3500, 9000, 8000, 12000};
  auto d = gpu_pass_durations(ticks, 40.0, names);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_STREQ(d[0].pass, "bright");
  // 2500 ticks at 40 ns each are 100000 ns, or 0.1 ms.
  EXPECT_DOUBLE_EQ(d[0].duration_ms, 0.1);
}

TEST_F(GpuTest, TimingOffCreatesNothing) {
  EXPECT_FALSE(begin_gpu_pass_timing(ctx(), false, "modulation", {"stamp"}).has_value());
  std::optional<GpuPassTiming> none;
  auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.test.enc");
  ASSERT_TRUE(enc.ok());
  EXPECT_FALSE(next_pass_timestamps(none, *enc).has_value());
  EXPECT_FALSE(finish_gpu_pass_timing(std::move(none), ctx()));
}

class GpuTimingTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so this one has to stop before it
    // asks ctx() for its limits.
    if (IsSkipped()) return;
    if (!ctx().limits.timestampComputeAndGraphics) GTEST_SKIP() << "skipped: adapter has no timestamp queries";
  }

  // One timed pass, submitted; returns what finish reported. A small kernel: what is timed does
  // not matter, and a large one would cost each test program its compile.
  bool timed_pass(std::optional<GpuPassTiming>& timing) {
    const AxisBlurParams p{.width = 4, .height = 4, .radius = 1, .axis = 0};
    auto input = create_buffer_init(ctx(), std::vector<uint8_t>(128, 7), STORAGE, "quorvane.gpu.test.in");
    auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.test.enc");
    EXPECT_TRUE(input.ok() && enc.ok());
    auto ts = next_pass_timestamps(timing, *enc);
    EXPECT_TRUE(ts.has_value());
    auto out = create_buffer(ctx(), 128, STORAGE, "quorvane.gpu.test.out");
    auto block = create_buffer_init(ctx(), {reinterpret_cast<const uint8_t*>(&p), sizeof p}, STORAGE, "p");
    const auto& k = *registry().find("box_blur");
    auto group = create_bind_group(ctx(), k.layout, {*block, *input, *out}, "quorvane.gpu.test.bg");
    EXPECT_TRUE(group.ok());
    enc->dispatch(k.entry("main"), *group, 1, 1, 1, "quorvane.gpu.test.pass", ts ? &*ts : nullptr);
    // The resolve goes on the encoder after the timed dispatch and before submit, which takes the
    // encoder away.
    record_gpu_pass_timing_resolve(timing, *enc);
    EXPECT_TRUE(submit(ctx(), std::move(*enc)).ok());
    return finish_gpu_pass_timing(std::move(timing), ctx());
  }
};

TEST_F(GpuTimingTest, PassesTakeQueryPairsInTheOrderTheyRun) {
  auto timing = begin_gpu_pass_timing(ctx(), true, "modulation", {"stamp", "blend"});
  ASSERT_TRUE(timing.has_value());
  // Two passes with a begin and an end tick each make four queries; at eight bytes a tick both
  // buffers hold 32.
  EXPECT_EQ(timing->query_set->count, 4u);
  EXPECT_EQ(timing->resolve->size(), 32u);
  EXPECT_EQ(timing->readback->size(), 32u);
  EXPECT_TRUE(timing->readback->host_visible());
  auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.test.enc");
  ASSERT_TRUE(enc.ok());
  auto first = next_pass_timestamps(timing, *enc);
  auto second = next_pass_timestamps(timing, *enc);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::pair(first->begin_index, first->end_index), std::pair(0u, 1u));
  EXPECT_EQ(std::pair(second->begin_index, second->end_index), std::pair(2u, 3u));
  EXPECT_FALSE(next_pass_timestamps(timing, *enc).has_value()) << "no third pass was named";
}

TEST_F(GpuTimingTest, AMeasurementIsReadBackWithoutWaitingAndReleasesItsSlot) {
  // A kernel that runs only the second of its two passes names just that one: indices 0 and 1.
  auto timing = begin_gpu_pass_timing(ctx(), true, "pixel_scatter", {"scatter"});
  ASSERT_TRUE(timing.has_value());
  // timed_pass moves the measurement into finish, so this handle keeps the buffer at hand for
  // reading the ticks later.
  const BufferHandle readback = timing->readback;
  EXPECT_TRUE(timed_pass(timing));
  // The ticks are in the buffer only once the GPU is done, so the wait comes before the read.
  ASSERT_TRUE(wait_idle(ctx()).ok());
  EXPECT_EQ(gpu_timing_readbacks_in_flight(), 0u);
  auto bytes = readback->read_mapped(16);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  uint64_t ticks[2];
  std::memcpy(ticks, bytes->data(), 16);
  EXPECT_GT(ticks[0], 0u);
  EXPECT_GE(ticks[1], ticks[0]);
}

TEST_F(GpuTimingTest, AtSixteenPendingReadbacksANewMeasurementIsDropped) {
  uint32_t reserved = 0;
  while (reserve_gpu_timing_slot()) ++reserved;
  EXPECT_EQ(gpu_timing_readbacks_in_flight(), kMaxTimingReadbacks);
  auto timing = begin_gpu_pass_timing(ctx(), true, "modulation", {"stamp"});
  ASSERT_TRUE(timing.has_value());
  // The pass itself still runs and submits; finish returns false because no slot is left for its
  // readback.
  EXPECT_FALSE(timed_pass(timing));
  ASSERT_TRUE(wait_idle(ctx()).ok());
  EXPECT_EQ(gpu_timing_readbacks_in_flight(), kMaxTimingReadbacks);
  // Gives back what the loop took, or later tests in the process would find no free slot.
  for (uint32_t i = 0; i < reserved; ++i) release_gpu_timing_slot();
  EXPECT_EQ(gpu_timing_readbacks_in_flight(), 0u);
}

}  // namespace
}  // namespace qv::gpu
