// Video layers on both walks, the video composite's placement and checks, and its upload cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "gpu/video_composite.hpp"
#include "json/text.hpp"
#include "render/cpu_walk.hpp"
#include "render/resident_walk.hpp"
#include "render/stack_render.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"
#include "testing/fake_app.hpp"
#include "video/video_source.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

// The canvas size is shared by the walk contexts, the start image and the first placement case,
// whose frame has to match it exactly for the identity blit.
constexpr std::uint32_t kVideoCanvasW = 33, kVideoCanvasH = 31;

// A registered video whose frames are already decoded into its cache (at full scale, for a canvas
// of no colour space: Display P3), so no ffmpeg runs.
struct CachedVideo {
  // The same object sits in the app's store, so the walks find it by id, while frames shares the
  // cached bytes so a test can compare drawn pixels with them.
  std::shared_ptr<VideoSource> source;
  std::vector<DecodedVideoFrame> frames;
};

// Registers a source under id, replacing one already stored there. Frame i is drawn from 40 + i,
// so frames of one video differ and a wrong pick shows up in a byte comparison.
CachedVideo cache_video(testing::FakeApp& app, const std::string& id, std::uint32_t w, std::uint32_t h,
                        std::uint32_t count) {
  VideoMetadata meta;
  meta.width = meta.displayWidth = w;
  meta.height = meta.displayHeight = h;
  meta.avgFrameRate = 30;
  meta.nbFrames = count;
  CachedVideo video{std::make_shared<VideoSource>(meta, "/videos/" + id + ".mp4", "ffmpeg"), {}};
  for (std::uint32_t i = 0; i < count; ++i) {
    auto words = gpu::testing::test_image(w, h, 40 + i);
    // Mostly opaque with a band of half-covered pixels: "over" is exercised, not only copies.
    for (std::size_t k = 0; k < words.size(); ++k) words[k] = (words[k] & 0x00FFFFFFu) | (k % 5 == 0 ? 0x80000000u : 0xFF000000u);
    video.frames.push_back(std::make_shared<const Bytes>(gpu::testing::as_bytes(words)));
  }
  {
    // The block ends the hold on the frame cache before the source is published in the store, so
    // the two locks are not held together.
    auto cache = video.source->frame_cache.lock();
    (*cache)->space = CanvasColorSpace::DisplayP3;
    video_frame_cache_insert_batch(**cache, 100, 0, 0, video.frames, 0, count);
  }
  (**app.state().get<VideoSourceStore>().sources.lock())[id] = video.source;
  return video;
}

// The transform is spliced into the JSON as it stands, so it must itself be a JSON object and not
// a quoted string. The mediaFps of 30 equals the rate given to cache_video's metadata, which makes
// time n / 30 land on frame n.
document::EffectDescriptor video_item(const std::string& video_id, const std::string& transform) {
  document::EffectDescriptor e;
  e.id = "video";
  e.type = "image";
  e.enabled = true;
  e.parameters = json::parse(R"({"sourceKind":"video","videoId":")" + video_id + R"(","mediaFps":30,"transform":)" +
                             transform + "}")
                     .value();
  return e;
}

// An opaque canvas: where the frame does not reach, both walks keep the layer below.
LayerImage opaque_start() {
  // Repeated calls give equal pixels, so tests call this again to get the reference for an
  // untouched canvas.
  auto words = gpu::testing::test_image(kVideoCanvasW, kVideoCanvasH, 3);
  for (auto& w : words) w |= 0xFF000000u;
  return make_cpu_layer_image(gpu::testing::as_bytes(words), kVideoCanvasW, kVideoCanvasH);
}

class VideoLayerWalkTest : public GpuTest {
 protected:
  // The context borrows the fixture's app and cache by pointer, so it must not outlive the
  // fixture. The item count is fixed at one, which fits only the single-item stacks used here.
  StackRenderContext context(double t) {
    StackRenderContext ctx;
    ctx.cache = &cache;
    ctx.canvas_width = kVideoCanvasW;
    ctx.canvas_height = kVideoCanvasH;
    ctx.item_count = 1;
    ctx.app = &app;
    ctx.time_mode = 1;
    ctx.timeline_time = t;
    return ctx;
  }
  testing::FakeApp app;
  EffectCache cache;
};

// The sampling class: the resident composite and the CPU walk's composite draw the same frame
// within one step per channel, for each placement and on each frame of the timeline.
TEST_F(VideoLayerWalkTest, TheResidentCompositeAgreesWithTheCpuWalkForEveryPlacement) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    const char* transform;
  };
  // The frame is first fitted to the canvas by aspect, then transformed. The 40x12 frame scales by
  // min(33/40, 31/12) = 0.825 to 33x9.9, leaving bands above and below; the 9x30 one scales by
  // 31/30 to 9.3x31, leaving bands at the sides.
  const Case cases[] = {
      {"identity blit", kVideoCanvasW, kVideoCanvasH, R"({"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}})"},
      {"wide fit", 40, 12, R"({"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}})"},
      {"tall fit, moved", 9, 30, R"({"translate":{"x":0.3,"y":0.6},"rotate":0,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}})"},
      {"rotated, scaled, off-centre anchor", 24, 20,
       R"({"translate":{"x":0.55,"y":0.45},"rotate":33,"scale":{"x":0.7,"y":1.3},"anchor":{"x":0.2,"y":0.8}})"},
      {"mirrored", 24, 20, R"({"translate":{"x":0.5,"y":0.5},"rotate":-90,"scale":{"x":-1,"y":0.5},"anchor":{"x":0.5,"y":0.5}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id comes from the size alone, so the two 24x20 cases share "v-24x20" and the later call
    // replaces the earlier source with one of equal frames.
    const std::string id = std::string("v-") + std::to_string(c.w) + "x" + std::to_string(c.h);
    CachedVideo video = cache_video(app, id, c.w, c.h, 3);
    const std::vector<document::StackItem> items{video_item(id, c.transform)};
    // At 30 frames a second these times select frames 0, 1 and 2, the whole of the three-frame
    // cache.
    for (double t : {0.0, 1.0 / 30, 2.0 / 30}) {
      // Both walks use the one fixture cache. Without a clear before each, the second could return
      // the first one's picture and the comparison would prove nothing.
      cache.clear();
      auto cpu = cpu_walk_in_new_scope(items, opaque_start(), context(t), std::nullopt);
      ASSERT_TRUE(cpu.ok()) << cpu.error();
      cache.clear();
      auto resident = resident_walk_in_new_scope(items, opaque_start(), context(t), std::nullopt);
      ASSERT_TRUE(resident.ok()) << resident.error();
      EXPECT_TRUE(layer_image_is_gpu(*resident)) << "the layer stays on the GPU";
      const Bytes drawn = testing::image_bytes(*resident);
      EXPECT_LE(testing::max_byte_diff(drawn, testing::image_bytes(*cpu)), 1) << "at t=" << t;
      // Two walks that both left the canvas alone would pass the difference check above, so this
      // also requires a visible change.
      EXPECT_NE(drawn, testing::image_bytes(opaque_start())) << "the frame is drawn";
    }
  }
}

// The effect cache is not cleared between times here, so a layer kept for one frame and returned
// for the next would fail the byte comparison.
TEST_F(VideoLayerWalkTest, EachTimelineFrameShowsItsOwnFrameAndAVanishingScaleDrawsNothing) {
  CachedVideo video = cache_video(app, "v", kVideoCanvasW, kVideoCanvasH, 3);
  const std::string plain = R"({"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}})";
  const std::vector<document::StackItem> items{video_item("v", plain)};
  for (std::uint32_t n = 0; n < 3; ++n) {
    auto out = resident_walk_in_new_scope(items, opaque_start(), context(n / 30.0), std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    // Opaque frame pixels replace the canvas exactly.
    const Bytes drawn = testing::image_bytes(*out);
    const Bytes& frame = *video.frames[n];
    for (std::size_t px = 0; px < drawn.size() / 4; ++px) {
      // The frame has the canvas's size, so one index addresses both images. Every fifth pixel has
      // alpha 128 and is blended with the canvas, so only the pixels with alpha 255 can be
      // compared exactly.
      if (frame[px * 4 + 3] != 255) continue;
      ASSERT_EQ(std::memcmp(&drawn[px * 4], &frame[px * 4], 4), 0) << "frame " << n;
    }
  }
  // Through the walk, a zero scale is a success that leaves the canvas as it was. The composite
  // called directly returns an error for a vanishing scale instead, as
  // SizeAndScaleErrorsNameBothSizes checks.
  const std::vector<document::StackItem> flat{
      video_item("v", R"({"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":0,"y":1},"anchor":{"x":0.5,"y":0.5}})")};
  auto out = resident_walk_in_new_scope(flat, opaque_start(), context(0), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(testing::image_bytes(*out), testing::image_bytes(opaque_start()));
}

// The word holds alpha in its top byte and red in its lowest, so 0xFF0000FF is opaque red.
// Widening w before the product keeps the pixel count out of 32-bit arithmetic.
Bytes solid(std::uint32_t w, std::uint32_t h, std::uint32_t word) {
  return gpu::testing::as_bytes(std::vector<std::uint32_t>(std::size_t(w) * h, word));
}

// Builds a request the cache accepts: the source token and the current epoch are both 7. The
// source, key, position and size together form the cache key, for instance "v|100|0|17x9" at the
// default position.
gpu::VideoFrameUpload frame_upload(std::shared_ptr<const Bytes> frame, std::uint32_t w, std::uint32_t h,
                                   std::uint64_t position = 0) {
  return {.source = "v", .frame_key = "100", .position = position, .width = w, .height = h,
          .frame = std::move(frame), .source_token = 7, .current_epoch = [] { return std::uint64_t(7); }};
}

class VideoCompositeTest : public GpuTest {
 protected:
  // Takes a frame through the whole GPU path: upload the base, encode the composite, read the
  // result back. The first failing step's error is returned unchanged, so tests can match its
  // text. The canvas size is passed apart from the base, which lets a test supply a base too small
  // for it.
  Result<Bytes> composite(const gpu::VideoFrameUpload& upload, const Bytes& base, std::uint32_t cw, std::uint32_t ch,
                          gpu::VideoLayerTransform t) {
    auto buffer = gpu::upload_layer_buffer(ctx(), base);
    if (!buffer.ok()) return Err{buffer.error()};
    const gpu::VideoCompositeCall call{*registry().find("video_composite"), ctx(), cache, upload, *buffer, cw, ch,
                                       0, 0, t};
    auto out = gpu::encode_video_composite(call);
    if (!out.ok()) return Err{out.error()};
    auto bytes = gpu::download_layer_buffer(ctx(), out->buffer, out->buffer->size(), cw, ch);
    if (!bytes.ok()) return Err{bytes.error()};
    return Bytes(bytes->begin(), bytes->end());
  }
  // GoogleTest builds a new fixture for each test, so entries, limits and pending slots do not
  // carry over.
  gpu::VideoUploadCache cache;
};

TEST(VideoCompositePlacement, FitsByAspectAndTakesTheIdentityBlitOnlyForAnUntransformedFullCanvasFrame) {
  // The smaller ratio wins: min(1080/1920, 1080/1080) = 0.5625 gives 1080x607.5, and half of the
  // remaining 472.5 rows is the 236.25 offset.
  const auto wide = gpu::video_composite_params(1080, 1080, 1920, 1080, 0, 0, {});
  EXPECT_FLOAT_EQ(wide.fit_width, 1080);
  EXPECT_FLOAT_EQ(wide.fit_height, 607.5f);
  EXPECT_FLOAT_EQ(wide.fit_offset_x, 0);
  EXPECT_FLOAT_EQ(wide.fit_offset_y, 236.25f);
  EXPECT_EQ(wide.identity_blit, 0u);
  EXPECT_EQ(gpu::video_composite_params(64, 48, 64, 48, 0, 0, {}).identity_blit, 1u);
  // A frame decoded at half scale still fits by the video's own aspect.
  const auto half = gpu::video_composite_params(64, 64, 32, 17, 64, 36, {});
  // The video's 64x36 gives a height of 36 on a 64-wide canvas. Fitting by the decoded 32x17,
  // whose height was rounded, would give 34.
  EXPECT_FLOAT_EQ(half.fit_height, 36);
  gpu::VideoLayerTransform moved;
  // A position is a fraction of the canvas with 0.5 as its centre, so 0.25 moves the frame by
  // (0.25 - 0.5) * 64 = -16 pixels, and that alone rules out the blit.
  moved.position_x = 0.25f;
  EXPECT_EQ(gpu::video_composite_params(64, 48, 64, 48, 0, 0, moved).identity_blit, 0u);
  EXPECT_FLOAT_EQ(gpu::video_composite_params(64, 48, 64, 48, 0, 0, moved).translate_x, -16);
}

TEST_F(VideoCompositeTest, SizeAndScaleErrorsNameBothSizes) {
  // One pixel short: 17 * 9 * 4 is 612 bytes, less 4 is 608.
  auto short_frame = std::make_shared<const Bytes>(Bytes(17 * 9 * 4 - 4));
  auto out = composite(frame_upload(short_frame, 17, 9), solid(17, 9, 0xFF000000u), 17, 9, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "video frame upload has 608 bytes; expected 612 for 17x9 RGBA");
  gpu::VideoLayerTransform flat;
  // The scale is not zero, yet small enough to count as degenerate, so the check is a threshold
  // and not a comparison with zero.
  flat.scale_y = 1e-7f;
  auto frame = std::make_shared<const Bytes>(solid(17, 9, 0xFF0000FFu));
  out = composite(frame_upload(frame, 17, 9), solid(17, 9, 0xFF000000u), 17, 9, flat);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "video composite received degenerate dimensions or scale");
  // The frame is valid here and the base is the short one: 8 * 9 * 4 = 288 bytes for a canvas that
  // needs 612.
  out = composite(frame_upload(frame, 17, 9), solid(8, 9, 0xFF000000u), 17, 9, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "video composite upstream buffer has 288 bytes; expected at least 612 canvas bytes");
  // The 400 bytes fit the binding limit of 1000 but not the buffer limit of 300, so exceeding one
  // limit is enough to be refused.
  EXPECT_EQ(gpu::check_video_composite_limits(400, 100, 400, 300, 1000).error(),
            "video composite canvas buffer requires 400 GPU bytes, exceeding device limits (buffer 300, storage "
            "binding 1000)");
}

TEST_F(VideoCompositeTest, PixelsOutsideTheRotatedFrameKeepTheBaseWordBitForBit) {
  // Hidden colour under zero alpha in the base, and a small frame turned 45 degrees in the middle.
  const Bytes base = solid(17, 9, 0x00332211u);
  auto frame = std::make_shared<const Bytes>(solid(4, 4, 0xFF0000FFu));
  // The 4x4 frame fits the 17x9 canvas at 9x9, and the half scale makes it 4.5x4.5. Turned by 45
  // degrees, its corners reach about 3.2 pixels from the centre, well short of the canvas corner.
  gpu::VideoLayerTransform turned;
  turned.rotation_degrees = 45;
  turned.scale_x = turned.scale_y = 0.5f;
  auto out = composite(frame_upload(frame, 4, 4), base, 17, 9, turned);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto words = gpu::testing::as_words(*out);
  EXPECT_EQ(words[0], 0x00332211u) << "a corner is outside the frame";
  // Index 4 * 17 + 8 is column 8 of row 4, whose middle (8.5, 4.5) is the exact centre of the
  // canvas.
  EXPECT_EQ(words[4 * 17 + 8], 0xFF0000FFu) << "the centre is the frame";
}

TEST_F(VideoCompositeTest, ConcurrentRequestsForANewFrameUploadItOnce) {
  auto frame = std::make_shared<const Bytes>(solid(17, 9, 0xFF00FF00u));
  std::atomic<int> uploads{0}, failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // Each thread builds its own request but shares the one frame allocation, which the cache
      // compares as well as the key. The thread that uploads gets hit == false; those that wait
      // for it or come later get a hit.
      auto got = gpu::upload_video_frame(cache, ctx(), frame_upload(frame, 17, 9));
      if (!got.ok()) ++failures;
      else if (!got->hit) ++uploads;
    });
  // The cache's members are read below without its lock, which is sound only once every thread has
  // ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(uploads.load(), 1);
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_TRUE(cache.pending.empty());
  // A new decode of the same frame (another allocation) is uploaded again.
  auto again = gpu::upload_video_frame(cache, ctx(), frame_upload(std::make_shared<const Bytes>(*frame), 17, 9));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->hit);
}

TEST_F(VideoCompositeTest, FollowersGetTheLeadersErrorOrTheAbortText) {
  auto frame = std::make_shared<const Bytes>(solid(2, 2, 0xFF00FF00u));
  for (auto [state, expected] : {std::pair{gpu::VideoUploadSlot::Failed, "device lost during upload"},
                                 std::pair{gpu::VideoUploadSlot::Aborted, "video upload leader aborted"}}) {
    auto slot = std::make_shared<gpu::VideoUploadSlot>();
    // The planted slot stands in for a leader already at work. Its key must equal the one
    // upload_video_frame builds for this request, or the thread would upload the frame itself and
    // never wait.
    cache.pending["v|100|0|2x2"] = slot;
    std::optional<Result<gpu::VideoUploadResult>> got;
    // The slot has two owners before this thread starts, the local pointer and the pending map, so
    // a count of three means the follower has taken its share. The result is read only after the
    // join.
    std::thread follower([&] { got = gpu::upload_video_frame(cache, ctx(), frame_upload(frame, 2, 2)); });
    // The follower is waiting once it holds its share of the slot.
    for (int i = 0; i < 2000 && slot.use_count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      // The state changes under the slot's mutex, so a follower between its check and its wait
      // cannot miss the notification.
      std::lock_guard lock(slot->mutex);
      slot->state = state;
      // The text is set in both rounds, which shows that an aborted slot yields its own fixed
      // message even when an error is stored.
      slot->error = "device lost during upload";
    }
    slot->changed.notify_all();
    follower.join();
    ASSERT_TRUE(got && !got->ok());
    EXPECT_EQ(got->error(), expected);
    cache.pending.clear();
  }
}

TEST_F(VideoCompositeTest, TheCacheKeepsItsBudgetEntryLimitAndNeverKeepsFramesOfAClearedStore) {
  // Each 2x2 frame takes 16 bytes. The fourth upload exceeds the limit of three, so the oldest,
  // position 0, is dropped and 3 * 16 = 48 bytes remain.
  cache.entry_limit = 3;
  std::vector<std::shared_ptr<const Bytes>> frames;
  for (std::uint64_t n = 0; n < 4; ++n) {
    frames.push_back(std::make_shared<const Bytes>(solid(2, 2, 0xFF000000u | n)));
    ASSERT_TRUE(gpu::upload_video_frame(cache, ctx(), frame_upload(frames.back(), 2, 2, n)).ok());
  }
  EXPECT_EQ(cache.order, (std::deque<std::string>{"v|100|1|2x2", "v|100|2|2x2", "v|100|3|2x2"}));
  EXPECT_EQ(cache.total_bytes, 48u);
  // A hit needs the same allocation as before, so the pointer kept in frames is passed again.
  EXPECT_TRUE(gpu::upload_video_frame(cache, ctx(), frame_upload(frames[1], 2, 2, 1))->hit);
  // A frame over the budget is uploaded each time and never kept; one just under it is kept alone.
  cache.budget_bytes = 16;
  // 3 * 2 * 4 = 24 bytes against a budget of 16.
  auto big = std::make_shared<const Bytes>(solid(3, 2, 0xFF000000u));
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(gpu::upload_video_frame(cache, ctx(), frame_upload(big, 3, 2, 9))->hit);
  EXPECT_FALSE(cache.entries.contains("v|100|9|3x2"));
  cache.budget_bytes = 20;
  // 5 * 1 * 4 = 20 bytes equals the budget and is still kept, but only after every 16-byte entry
  // has been evicted to make room.
  auto fits = std::make_shared<const Bytes>(solid(5, 1, 0xFF000000u));
  ASSERT_TRUE(gpu::upload_video_frame(cache, ctx(), frame_upload(fits, 5, 1, 10)).ok());
  EXPECT_EQ(cache.order, std::deque<std::string>{"v|100|10|5x1"});
  // A token of an older generation skips the cache.
  auto stale = frame_upload(frames[0], 2, 2, 20);
  // The token no longer equals the epoch of 7, so both requests below upload and neither adds an
  // entry.
  stale.source_token = 6;
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(gpu::upload_video_frame(cache, ctx(), stale)->hit);
  EXPECT_EQ(cache.entries.size(), 1u);
}

}  // namespace
}  // namespace qv
