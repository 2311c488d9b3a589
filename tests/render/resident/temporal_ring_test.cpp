// The GPU history ring of temporal sites: the newest frames in their slots, memory fixed by the
// frames the effect reads, a failed frame leaving the ring as it was, and the ring read in place
// giving the bytes of the packed upload.
#include <gtest/gtest.h>

#include <memory>

#include "effects/temporal/temporal_blocks.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu_fixture.hpp"
#include "json/text.hpp"
#include "render/temporal_ring.hpp"

namespace qv {
namespace {

using gpu::testing::as_bytes;
using gpu::testing::GpuTest;
using gpu::testing::test_image;

constexpr std::uint32_t kTemporalRingW = 5, kTemporalRingH = 3, kFrames = 3;
constexpr std::uint64_t kFrameBytes = kTemporalRingW * kTemporalRingH * 4;
const std::string kSite = "effect:e";

class TemporalRing : public GpuTest {
 protected:
  Bytes frame(std::uint32_t t) const { return as_bytes(test_image(kTemporalRingW, kTemporalRingH, 100 + t)); }

  // One frame: its capture recorded and submitted, then committed unless the frame failed.
  void render(std::uint32_t t, bool committed = true, std::uint32_t w = kTemporalRingW,
              std::uint32_t h = kTemporalRingH) {
    rings.begin_frame();
    auto encoder = gpu::CommandEncoder::create(ctx(), "test.ring");
    ASSERT_TRUE(encoder.ok());
    const Bytes pixels = w == kTemporalRingW && h == kTemporalRingH ? frame(t) : Bytes(std::size_t(w) * h * 4, 7);
    auto buffer = gpu::upload_layer_buffer(ctx(), pixels);
    ASSERT_TRUE(buffer.ok());
    ASSERT_TRUE(rings.capture(kSite, ctx(), *encoder, *buffer, w, h, kFrames));
    ASSERT_TRUE(gpu::submit(ctx(), std::move(*encoder)).ok());
    ASSERT_TRUE(gpu::wait_idle(ctx()).ok());
    if (committed) rings.commit({{kSite, TemporalFrame{}}});
  }

  // Logical frame i of the site, read from its slot.
  Bytes slot(const ResidentSiteRing& ring, std::uint32_t i) const {
    auto all =
        gpu::download_layer_buffer(ctx(), ring.buffer, ring.bytes(), kTemporalRingW, kTemporalRingH * ring.capacity);
    EXPECT_TRUE(all.ok());
    const std::uint32_t c = ring.capacity, s = (ring.head + c - (i % c)) % c;
    return Bytes(all->begin() + std::ptrdiff_t(s * kFrameBytes), all->begin() + std::ptrdiff_t((s + 1) * kFrameBytes));
  }

  ResidentTemporalRings rings;
};

TEST_F(TemporalRing, KeepsTheNewestFramesInMemoryFixedByTheFramesRead) {
  for (std::uint32_t t = 0; t < 10; ++t) {
    render(t);
    const auto ring = rings.site(kSite, ctx(), kTemporalRingW, kTemporalRingH);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->count, std::min(t + 1, kFrames)) << t;
    EXPECT_EQ(rings.bytes(), (kFrames + 1) * kFrameBytes) << t << ": the frames read and one free slot";
    for (std::uint32_t i = 0; i < ring->count; ++i) EXPECT_EQ(slot(*ring, i), frame(t - i)) << t << " " << i;
  }
  // A frame that fails before its commit leaves every frame held.
  render(10, false);
  rings.begin_frame();
  rings.commit({});
  const auto ring = rings.site(kSite, ctx(), kTemporalRingW, kTemporalRingH);
  ASSERT_TRUE(ring);
  for (std::uint32_t i = 0; i < kFrames; ++i) EXPECT_EQ(slot(*ring, i), frame(9 - i)) << i;

  // Another size starts the ring again; a capture made on the CPU ends it.
  render(0, true, 4, 4);
  EXPECT_FALSE(rings.site(kSite, ctx(), kTemporalRingW, kTemporalRingH));
  EXPECT_EQ(rings.site(kSite, ctx(), 4, 4)->count, 1u);
  rings.begin_frame();
  rings.commit({{kSite, TemporalFrame{}}});
  EXPECT_FALSE(rings.site(kSite, ctx(), 4, 4));
  EXPECT_EQ(rings.bytes(), 0u);
}

// A history kernel reading the ring in place gives the bytes it gives on the frames packed and
// uploaded, newest first.
TEST_F(TemporalRing, HistoryReadInPlaceMatchesThePackedUpload) {
  for (std::uint32_t t = 0; t < 5; ++t) render(t);
  const auto ring = rings.site(kSite, ctx(), kTemporalRingW, kTemporalRingH);
  ASSERT_TRUE(ring);
  const auto block = effects::temporal_gpu_block(
      "temporal_long_exposure", json::parse(R"({"frames":3,"decay":0.8,"blend":1,"mode":"average"})").value(),
      kTemporalRingW, kTemporalRingH, kFrames);
  ASSERT_TRUE(block);
  auto current = gpu::upload_layer_buffer(ctx(), frame(5));
  ASSERT_TRUE(current.ok());
  const Bytes earlier[] = {frame(4), frame(3), frame(2)};
  const Bytes* pointers[] = {&earlier[0], &earlier[1], &earlier[2]};
  auto run = [&](bool in_place) {
    auto encoder = gpu::CommandEncoder::create(ctx(), "test.ring.kernel");
    EXPECT_TRUE(encoder.ok());
    auto out = in_place ? effects::record_temporal_block_on_gpu(registry(), ctx(), *encoder, *block, *current,
                                                                {ring->buffer, kFrames, ring->head, ring->capacity})
                        : effects::record_temporal_block(registry(), ctx(), *encoder, *block, *current, pointers);
    EXPECT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(gpu::submit(ctx(), std::move(*encoder)).ok());
    auto bytes = gpu::download_layer_buffer(ctx(), out->buffer, kFrameBytes, kTemporalRingW, kTemporalRingH);
    EXPECT_TRUE(bytes.ok());
    return *bytes;
  };
  const Bytes packed = run(false);
  EXPECT_EQ(run(true), packed);
  EXPECT_NE(packed, frame(5)) << "the history changed the frame";
}

}  // namespace
}  // namespace qv
