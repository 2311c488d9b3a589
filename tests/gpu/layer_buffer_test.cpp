/*
 * Checks that RGBA bytes survive the trip into a GPU buffer and back, and that requests which
 * cannot be met come back as errors with their exact texts. The round trips upload a seeded image,
 * download it by width and height, and compare the bytes. State outside the fixture matters in two
 * places: an injected map fault has to be spent by the download that follows it, and the buffer
 * pool has to be emptied before its contents are counted. The fault classifier works on text alone
 * and needs no device.
 */
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/test_seam.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

TEST(GpuReadbackFault, ClassifiesByTheFiveTextsInAnyCase) {
  for (const char* yes : {"GPU readback failed", "BufferAsyncError", "MAP FAILED: x", "device poll failed",
                          "map_async sender dropped before readback"})
    EXPECT_TRUE(is_gpu_readback_fault(yes)) << yes;
  // Near misses: "mapping failed" does not contain "map failed", and "gpu read back" splits the
  // word that the first text needs whole.
  for (const char* no : {"", "index out of bounds", "mapping failed", "gpu read back"})
    EXPECT_FALSE(is_gpu_readback_fault(no)) << no;
}

TEST_F(GpuTest, UploadAndDownloadKeepTheBytesOnOddSizes) {
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}, {1u, 1u}}) {
    const auto bytes = testing::as_bytes(testing::test_image(w, h, w * 31 + h));
    auto buffer = upload_layer_buffer(ctx(), bytes);
    ASSERT_TRUE(buffer.ok()) << buffer.error();
    EXPECT_EQ((*buffer)->label(), "quorvane.gpu.layer_buffer.uploaded");
    auto down = download_layer_buffer(ctx(), *buffer, (*buffer)->size(), w, h);
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_EQ(*down, bytes) << w << "x" << h;
  }
}

TEST_F(GpuTest, EmptyAndUndersizedDownloadsFailOrReturnWithoutGpuWork) {
  // An empty upload still yields a real buffer of four bytes. The download below asks for a width
  // of 0 and gets an empty result, not an error.
  auto empty = upload_layer_buffer(ctx(), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->size(), 4u);
  EXPECT_EQ((*empty)->label(), "quorvane.gpu.layer_buffer.empty");
  auto none = download_layer_buffer(ctx(), *empty, 4, 0, 7);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto small = create_buffer(ctx(), 1000, kLayerUsage, "quorvane.gpu.test.small");
  ASSERT_TRUE(small.ok());
  auto down = download_layer_buffer(ctx(), *small, 1000, 16, 16);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), "GPU readback buffer too small for 16x16: 1000 bytes available, 1024 bytes required");
  // The pixel count still fits in 64 bits; only the multiplication by four bytes overflows. The
  // overflow must be caught before the size comparison, or a wrapped size would be compared with
  // the 1000 bytes available.
  auto huge = download_layer_buffer(ctx(), *small, 1000, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "GPU readback dimensions overflow byte size calculation: 4294967295x4294967295");

  auto staging = acquire_staging_buffer(ctx(), 64);
  ASSERT_TRUE(staging.ok());
  auto over = read_back_gpu_buffer(ctx(), *staging, 65, "test.readback");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "readback range for test.readback is larger than buffer: requested 65 bytes, buffer has 64 bytes");
  // At this lower level a request for zero bytes is an error, unlike the zero-width download
  // above.
  EXPECT_FALSE(read_back_gpu_buffer(ctx(), *staging, 0, "test.readback").ok());
}

TEST_F(GpuTest, AFailedMapIsAnErrorAndTheNextDownloadReadsTheBytes) {
  const auto bytes = testing::as_bytes(testing::test_image(5, 3, 1));
  auto buffer = upload_layer_buffer(ctx(), bytes);
  ASSERT_TRUE(buffer.ok());
  // Arms exactly one failure, used up by the next download. The source buffer is untouched by it,
  // which the second download proves.
  test_seam::faults().failing_maps = 1;
  auto down = download_layer_buffer(ctx(), *buffer, (*buffer)->size(), 5, 3);
  ASSERT_FALSE(down.ok());
  // A prefix match, since the device name that follows differs between machines.
  EXPECT_EQ(down.error().rfind("GPU readback failed for 5x3 (60 bytes) on ", 0), 0u) << down.error();
  EXPECT_NE(down.error().find(" Vulkan: map failed: "), std::string::npos) << down.error();
  auto again = download_layer_pixels(ctx(), *buffer, (*buffer)->size(), 5, 3);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, bytes) << "the seam is spent";
}

TEST_F(GpuTest, ConcurrentDownloadsReadTheirBytes) {
  const auto bytes = testing::as_bytes(testing::test_image(7, 5, 3));
  auto buffer = upload_layer_buffer(ctx(), bytes);
  ASSERT_TRUE(buffer.ok());
  std::vector<std::thread> threads;
  // One int per thread, so that the writes go to separate objects; the packed bits of a
  // std::vector<bool> would make them a data race.
  std::vector<int> good(3, 0);
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      auto down = download_layer_buffer(ctx(), *buffer, (*buffer)->size(), 7, 5);
      good[i] = down.ok() && *down == bytes;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(3, 1));
}

// A released buffer is handed out again for the same size, usage and memory kind only, under its
// new label; the pool holds a bounded number, and releasing it empties it.
TEST_F(GpuTest, ReleasedBuffersAreReusedByKindAndThePoolIsBounded) {
  release_pooled_buffers(ctx());
  constexpr uint64_t kSize = 4 * 1237;
  // Only the raw handle outlives the block. Keeping the BufferHandle would keep the buffer in use
  // and out of the pool.
  VkBuffer first;
  {
    auto a = create_buffer(ctx(), kSize, kLayerUsage, "test.pool.a");
    ASSERT_TRUE(a.ok()) << a.error();
    first = (*a)->handle();
  }
  EXPECT_EQ(pooled_buffers(kSize, kLayerUsage), 1u);
  // Each entry differs from the pooled buffer in one property: size, usage, then memory kind.
  for (auto [size, usage, memory] : {std::tuple{kSize + 4, kLayerUsage, Memory::Device},
                                     {kSize, STORAGE, Memory::Device},
                                     {kSize, kLayerUsage, Memory::Readback}}) {
    auto other = create_buffer(ctx(), size, usage, "test.pool.other", memory);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_NE((*other)->handle(), first) << size << " " << usage;
  }
  auto again = create_buffer(ctx(), kSize, kLayerUsage, "test.pool.b");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)->handle(), first);
  EXPECT_EQ((*again)->label(), "test.pool.b");
  EXPECT_EQ(pooled_buffers(kSize, kLayerUsage), 0u);
  // Returns the buffer to the pool, so the last check has something of this kind to see released.
  again->reset();

  std::vector<BufferHandle> many;
  // All 1100 are alive at once, so none can reuse another. Clearing the vector releases them
  // together, and 76 are not kept.
  for (int i = 0; i < 1100; ++i) many.push_back(*create_buffer(ctx(), 64, STORAGE, "test.pool.many"));
  many.clear();
  EXPECT_EQ(pooled_buffers(64, STORAGE), 1024u);
  release_pooled_buffers(ctx());
  EXPECT_EQ(pooled_buffers(64, STORAGE), 0u);
  EXPECT_EQ(pooled_buffers(kSize, kLayerUsage), 0u);
}

}  // namespace
}  // namespace qv::gpu
