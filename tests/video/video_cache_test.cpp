#include <gtest/gtest.h>

#include "video/frame_buffers.hpp"
#include "video/video_source.hpp"

namespace qv {
namespace {

DecodedVideoFrame frame_of(std::size_t bytes) { return std::make_shared<const Bytes>(bytes, std::uint8_t(7)); }

TEST(VideoFrameKeys, ScaleBucketsAndKeys) {
  const std::pair<float, int> cases[] = {{0.3f, 25}, {0.62f, 50}, {0.88f, 100}, {0.01f, 10}, {1.7f, 100},
                                         {0.175f, 10}, {0.7f, 75},  {NAN, 10}};
  for (auto [scale, bucket] : cases) EXPECT_EQ(video_scale_bucket(scale), bucket) << scale;
  EXPECT_EQ(video_frame_key(25, 7), (std::uint64_t(25) << 56) | 7);
  // The frame number is masked to 56 bits, so it never leaks into the bucket.
  EXPECT_EQ(video_frame_key(10, ~std::uint64_t(0)) >> 56, 10u);
  VideoMetadata meta;
  meta.displayWidth = 63;
  meta.displayHeight = 47;
  EXPECT_EQ(video_decode_size(meta, 100), std::pair(63u, 47u));
  EXPECT_EQ(video_decode_size(meta, 50), std::pair(32u, 24u));  // halves away from zero
  meta.displayWidth = 1;
  EXPECT_EQ(video_decode_size(meta, 10).first, 1u);
}

TEST(VideoFrameCacheRules, BatchInsertSparesTheFramesAheadAndWrapsAtTheFrameCount) {
  VideoFrameCache cache;
  cache.budget_bytes = 8 * 100;
  // Old frames of the same bucket, behind the requested one, go first.
  for (std::uint64_t f = 200; f < 204; ++f) {
    std::vector<DecodedVideoFrame> one{frame_of(100)};
    video_frame_cache_insert_batch(cache, 100, f, f, one, f, 0);
  }
  std::vector<DecodedVideoFrame> batch;
  for (int i = 0; i < 12; ++i) batch.push_back(frame_of(100));
  auto served = video_frame_cache_insert_batch(cache, 100, 12, 17, batch, 17, 0);
  ASSERT_TRUE(served);
  EXPECT_EQ(cache.used_bytes, 800u);
  EXPECT_EQ(cache.frames.size(), 8u);
  for (std::uint64_t f = 200; f < 204; ++f) EXPECT_FALSE(cache.frames.contains(video_frame_key(100, f)));
  // Frames 12..16 lie behind 17 and are not protected: they went before the frames ahead of it.
  for (std::uint64_t f = 17; f < 24; ++f) EXPECT_TRUE(cache.frames.contains(video_frame_key(100, f))) << f;

  // With a frame count, the window ahead of the last frames wraps to the start of the video.
  VideoFrameCache looped;
  looped.budget_bytes = 3 * 100;
  std::vector<DecodedVideoFrame> starts{frame_of(100), frame_of(100)};
  video_frame_cache_insert_batch(looped, 100, 0, 0, starts, 0, 50);
  std::vector<DecodedVideoFrame> middle{frame_of(100)};
  video_frame_cache_insert_batch(looped, 100, 40, 40, middle, 40, 50);
  std::vector<DecodedVideoFrame> tail{frame_of(100)};
  video_frame_cache_insert_batch(looped, 100, 49, 49, tail, 49, 50);
  EXPECT_TRUE(looped.frames.contains(video_frame_key(100, 0)));
  EXPECT_TRUE(looped.frames.contains(video_frame_key(100, 1)));
  EXPECT_FALSE(looped.frames.contains(video_frame_key(100, 40)));

  // Re-inserting a cached key does not count its bytes twice; one frame over budget stays.
  VideoFrameCache tiny;
  tiny.budget_bytes = 10;
  std::vector<DecodedVideoFrame> big{frame_of(100)};
  video_frame_cache_insert_batch(tiny, 100, 3, 3, big, 3, 0);
  std::vector<DecodedVideoFrame> again{frame_of(100)};
  video_frame_cache_insert_batch(tiny, 100, 3, 3, again, 3, 0);
  EXPECT_EQ(tiny.used_bytes, 100u);
  EXPECT_EQ(tiny.order.size(), 1u);
}

TEST(VideoFrameCacheRules, RebalanceSharesTheBudgetByActivityAndFrameSize) {
  VideoMetadata meta;
  meta.displayWidth = 64;
  meta.displayHeight = 48;
  std::map<std::string, std::shared_ptr<VideoSource>> sources;
  auto a = std::make_shared<VideoSource>(meta, "/videos/a.mp4", "ffmpeg");
  auto b = std::make_shared<VideoSource>(meta, "/videos/b.mp4", "ffmpeg");
  sources["x"] = b;
  sources["y"] = a;
  const std::uint64_t now = 1000000;
  a->last_access_ms = now - 100;  // active
  b->last_access_ms = now - 5000;  // idle
  rebalance_video_frame_caches(sources, now);
  const std::uint64_t share_a = (*a->frame_cache.lock())->budget_bytes;
  const std::uint64_t share_b = (*b->frame_cache.lock())->budget_bytes;
  EXPECT_EQ(share_a + share_b, kVideoFrameBudgetBytes);
  EXPECT_EQ(share_a, kVideoFrameBudgetBytes * 40 / 52 + 1);  // the byte left over goes to the first path
  EXPECT_EQ(share_b, kVideoFrameBudgetBytes * 12 / 52);
}

TEST(VideoSourceRecords, KeyframeIntervalsFromPacketLines) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"0.000000,K__\n0.033,___\n0.5,K_\r\n1.0,K__\n", 0.5},
      {"4.0,K_\n0.0,K_\n", 4.0},                 // out of order: sorted first
      {"0.0,K_\n0.0,K_\n", std::nullopt},        // a gap of 0 is no interval
      {"0.0,K_\n0.1,__\n", std::nullopt},        // one keyframe
      {"bad,K\nnan,K\n1.0\n2.0,K,extra\n3.0, K \n", 1.0},
  };
  for (auto [csv, want] : cases) EXPECT_EQ(keyframe_interval_from_packets(csv), want) << csv;
}

TEST(VideoSourceRecords, IdsFollowPathSizeAndModificationTime) {
  const std::string id = video_source_id("/v/clip.mp4", 1000, 5);
  EXPECT_EQ(id.size(), 6u + 32u);
  EXPECT_EQ(id.rfind("video-", 0), 0u);
  EXPECT_EQ(id, video_source_id("/v/clip.mp4", 1000, 5));
  EXPECT_NE(id, video_source_id("/v/clip.mp4", 1000, 6));
  EXPECT_NE(id, video_source_id("/v/clip.mp4", 1001, 5));
}

TEST(VideoSourceRecords, DecodeScopesNest) {
  auto outer = enter_video_decode_scope("playback");
  auto inner = enter_video_decode_scope("export");
  EXPECT_EQ(current_video_decode_scope(), "export");
  restore_video_decode_scope(std::move(inner));
  EXPECT_EQ(current_video_decode_scope(), "playback");
  restore_video_decode_scope(std::move(outer));
  EXPECT_FALSE(current_video_decode_scope());
}

TEST(VideoSourceRecords, ClearDropsSourcesAndMovesTheGeneration) {
  VideoSourceStore store;
  (**store.sources.lock())["v"] = std::make_shared<VideoSource>(VideoMetadata{}, "/v.mp4", "ffmpeg");
  const std::uint64_t before = video_generation();
  clear_video_source_store(store);
  EXPECT_FALSE(get_video_source_info(store, "v"));
  EXPECT_EQ(video_generation(), before + 1);
  clear_video_source_store(store);
  EXPECT_EQ(video_generation(), before + 2);
}

// A dropped frame's buffer is taken again by the next frame of its size.
TEST(FrameBuffers, ADroppedFramesBufferIsTakenAgain) {
  const std::size_t odd = 4093 * 3;  // a size no other test's frames have
  DecodedVideoFrame frame = share_frame_buffer(take_frame_buffer(odd));
  const std::uint8_t* first = frame->data();
  frame.reset();
  Bytes again = take_frame_buffer(odd);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(again.size(), odd);
}

}  // namespace
}  // namespace qv
