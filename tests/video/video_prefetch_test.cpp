// Prefetch consumers and their streams: segment planning, lookahead and eviction, consumer
// registration and its caps, and real streams over a barcoded video made here by ffmpeg (frame
// N carries N as eight white bands), with the decoder children counted from /proc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "animation/export_driver.hpp"
#include "animation/export_video_prefetch.hpp"
#include "app/support.hpp"
#include "commands/ffmpeg_run.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"
#include "video/media_probe.hpp"
#include "video/video_frame_fetch.hpp"
#include "video/video_prefetch.hpp"
#include "video/video_prefetch_stream.hpp"
#include "video/child_processes.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing_video::ffmpeg_children;
using testing_video::within;

// A segment is the longest run from the given position that one decoder can deliver at a constant
// rate. The rate is the source rate over the stride: {10, 12, 14, 16} at 30 fps has stride 2, so
// 15. A gap (11 to 20) or a step back (11 to 5) ends the run, and the next segment starts at the
// entry that broke it.
TEST(VideoStreamPlanning, SegmentsFollowOneStrideAndSplitWhereTheLineBreaks) {
  struct Case {
    std::vector<std::uint64_t> schedule;
    std::uint64_t position;
    std::vector<std::uint64_t> frames;
    double rate;
  };
  const Case cases[] = {
      {{10, 12, 14, 16}, 0, {10, 12, 14, 16}, 15},
      {{10, 11, 20}, 0, {10, 11}, 30},
      {{10, 11, 5}, 0, {10, 11}, 30},
      {{10, 11, 5}, 2, {5}, 30},
      {{7}, 0, {7}, 30},
      {{1, 2, 3}, 4, {2, 3}, 30},  // a looping position wraps
  };
  for (const Case& c : cases) {
    // Looping is on for the whole table, so position 4 over three entries reads index 1. The
    // segment still stops at the schedule's last entry and gives {2, 3} without running on into
    // entry 0.
    auto s = plan_stream_segment(c.schedule, c.position, true, 30);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frames, c.frames);
    EXPECT_DOUBLE_EQ(s->output_rate, c.rate);
  }
  // 10, 11, 13: each within half a frame of one line of stride about 1.375.
  auto uneven = plan_stream_segment(std::vector<std::uint64_t>{10, 11, 13}, 0, false, 30);
  ASSERT_TRUE(uneven);
  EXPECT_EQ(uneven->frames.size(), 3u);
  // Dividing 30 by the output rate turns it back into a stride. The tolerance admits 1.245 to
  // 1.505, because several lines pass close enough to three rounded points.
  EXPECT_NEAR(30 / uneven->output_rate, 1.375, 0.13);
  // No segment comes back when there is nothing to stream: a position past the end without a loop,
  // an empty schedule even with one, or a source rate of zero.
  EXPECT_FALSE(plan_stream_segment(std::vector<std::uint64_t>{1, 2}, 2, false, 30));
  EXPECT_FALSE(plan_stream_segment(std::vector<std::uint64_t>{}, 0, true, 30));
  EXPECT_FALSE(plan_stream_segment(std::vector<std::uint64_t>{1}, 0, true, 0));
}

TEST(VideoStreamPlanning, LookaheadProtectionAndEviction) {
  // The budget is shared among the consumers and then divided by the bytes of a frame. Here 300
  // bytes for one consumer hold 3 frames, and the lookahead falls to 1.
  EXPECT_EQ(stream_lookahead_frames(3 * 100, 1, 100), 1u);  // fewer than four frames each
  // 1200 bytes over two consumers come to 6 frames each, of which the lookahead takes 4, so a
  // share is not spent to its last frame.
  EXPECT_EQ(stream_lookahead_frames(12 * 100, 2, 100), 4u);
  // Zero consumers and a zero frame size must not divide by zero; the answer is then 24.
  EXPECT_EQ(stream_lookahead_frames(kVideoFrameBudgetBytes, 0, 0), 24u);
  // Protected keys are listed in playing order from the position: index 2 is frame 7, then a loop
  // goes round to 5 and 6. Without a loop the list ends at 7, shorter than the three asked for.
  EXPECT_EQ(collect_protected_frame_keys(std::vector<std::uint64_t>{5, 6, 7}, 2, 3, true, 100),
            (std::vector<std::uint64_t>{video_frame_key(100, 7), video_frame_key(100, 5), video_frame_key(100, 6)}));
  EXPECT_EQ(collect_protected_frame_keys(std::vector<std::uint64_t>{5, 6, 7}, 2, 3, false, 50),
            std::vector<std::uint64_t>{video_frame_key(50, 7)});

  VideoFrameCache cache;
  // With 10-byte frames, 25 bytes hold two frames, and a third (30 bytes) forces an eviction.
  cache.budget_bytes = 25;
  const auto frame = [](std::size_t n) { return std::make_shared<const Bytes>(Bytes(n)); };
  store_streamed_frame(cache, 1, frame(10), {});
  store_streamed_frame(cache, 2, frame(10), {});
  store_streamed_frame(cache, 1, frame(10), {});  // replaced, moved to the back, counted once
  // Storing key 1 again must take off its old 10 bytes, or the count would read 30 and evict a
  // frame for no reason.
  EXPECT_EQ(cache.used_bytes, 20u);
  EXPECT_EQ(cache.order, (std::deque<std::uint64_t>{2, 1}));
  const std::uint64_t keep[] = {2, 3};
  // Key 2 is at the front and would go first, but it is protected, so eviction passes over it to
  // 1.
  store_streamed_frame(cache, 3, frame(10), keep);  // 1 is the only unprotected key
  EXPECT_EQ(cache.order, (std::deque<std::uint64_t>{2, 3}));
  const std::uint64_t all[] = {2, 3, 4};
  // Protection is a preference and the budget is the rule: with 2, 3 and 4 all protected, 30 bytes
  // still exceed 25, so the front key, 2, is dropped.
  store_streamed_frame(cache, 4, frame(10), all);  // all protected: the least recently used goes
  EXPECT_EQ(cache.order, (std::deque<std::uint64_t>{3, 4}));
  // The incoming frame pushes out 3 and 4 and then stays, although 100 bytes exceed the budget, so
  // a frame larger than the whole budget can still be served.
  store_streamed_frame(cache, 5, frame(100), {});  // alone over the budget, never evicted
  EXPECT_EQ(cache.order, std::deque<std::uint64_t>{5});
}

TEST(VideoConsumers, FetchesMoveTheConsumerAlongItsSchedule) {
  VideoPrefetchConsumer adaptive;
  adaptive.adaptive = true;
  adaptive.schedule = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 2, 4, 6});
  // Frame 4 is the entry at index 2, so the position jumps there. The result is true for an
  // adaptive consumer fetched at its own scale.
  EXPECT_TRUE(advance_video_prefetch_consumer(adaptive, 4, 100));
  EXPECT_EQ(adaptive.consumer_position.load(), 2u);
  adaptive.consumer_position = 0;
  EXPECT_TRUE(advance_video_prefetch_consumer(adaptive, 5, 100));  // unscheduled: one step on
  EXPECT_EQ(adaptive.consumer_position.load(), 1u);
  EXPECT_FALSE(advance_video_prefetch_consumer(adaptive, 5, 50)) << "another scale is not its frame";
  VideoPrefetchConsumer plain;
  plain.schedule = adaptive.schedule;
  plain.loop = true;
  plain.consumer_position = 3;
  // The result is false because the consumer is not adaptive, yet its position still moves. Frame
  // 2 is index 1, and the first place at or after position 3 that holds it is 4 + 1 = 5. Looping
  // positions count on across rounds and are reduced only to index the schedule.
  EXPECT_FALSE(advance_video_prefetch_consumer(plain, 2, 100));
  EXPECT_EQ(plain.consumer_position.load(), 5u) << "a loop moves on past its end, not back";
  // Frame 9 is not in the schedule. A consumer that is not adaptive stays where it is, where the
  // adaptive one above took a step.
  EXPECT_FALSE(advance_video_prefetch_consumer(plain, 9, 100));
  EXPECT_EQ(plain.consumer_position.load(), 5u);
}

// Reads a frame number back from its pixels, lowest bit in the leftmost band: frame 5 has bands 0
// and 2 white. The width must be at least 8, or the bands have no pixels.
std::uint64_t barcode_of(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t band = width / 8;
  std::uint64_t n = 0;
  // One red sample from the centre of each band on the middle row, at x = 4, 12, 20 and so on when
  // the width is 64. Sampling away from the band edges and splitting at 128 tolerates the blur of
  // lossy encoding.
  for (std::uint32_t b = 0; b < 8; ++b)
    if (rgba[(std::size_t(height / 2) * width + b * band + band / 2) * 4] > 128) n |= std::uint64_t(1) << b;
  return n;
}

// Two seconds at 30 fps. Eight bands can tell 256 numbers apart, so each frame of the clip has a
// barcode of its own.
constexpr int kPrefetchClipFrames = 60;

// The clip is encoded once for the suite, while each test registers it afresh in its own store, so
// no cached frame or consumer carries over between tests.
class VideoPrefetchStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running side by side, including the one a
    // death test starts, out of each other's folder.
    dir = fs::temp_directory_path() / ("qv-prefetch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The filter lights band floor(X/8) when that bit of frame number N is set. The B-frames make
    // decode order differ from display order, so a stream that mixed the two up would show wrong
    // barcodes.
    testing::ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=30", "-vf",
                     "format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(X/8))),2)'", "-frames:v",
                     std::to_string(kPrefetchClipFrames), "-c:v", "libx264", "-bf", "3", "-g", "15", "-pix_fmt",
                     "yuv420p", (dir / "clip.mp4").string()});
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  void SetUp() override {
    auto meta = probe_video_stream("ffprobe", (dir / "clip.mp4").string());
    ASSERT_TRUE(meta.ok()) << meta.error();
    // Matches the encoding: a keyframe interval of 15 frames at 30 fps is 0.5 seconds.
    meta->keyframeIntervalSecs = 0.5;
    auto reg = register_probed_video_source(store, *meta, (dir / "clip.mp4").string(), 1, 1, "ffmpeg");
    ASSERT_TRUE(reg.ok()) << reg.error();
    id = reg->id;
  }
  // The store is cleared first because that is what ends the streams still running; the child
  // count is then polled until it reaches zero.
  void TearDown() override {
    clear_video_source_store(store);
    EXPECT_TRUE(within(std::chrono::milliseconds(2000), [] { return ffmpeg_children() == 0; }))
        << "no decoder outlives its stream";
  }

  // Registers an adaptive consumer and returns its registration, which keeps the consumer readable
  // after the store has dropped it.
  VideoPrefetchRegistration start(std::vector<std::uint64_t> frames, bool loop, const std::string& consumer = "play") {
    auto reg = schedule_video_prefetch(store, {.video_id = id, .consumer_id = consumer, .frames = std::move(frames),
                                              .loop = loop, .adaptive = true, .space = CanvasColorSpace::Srgb});
    EXPECT_TRUE(reg.ok() && *reg) << (reg.ok() ? "not registered" : reg.error());
    return **reg;
  }

  // Plays the schedule as a realtime render would, each frame once the stream has produced it:
  // every fetch is the exact frame, never a stand-in.
  void play(const VideoPrefetchRegistration& reg, std::size_t frames) {
    const auto previous = enter_video_decode_scope("play");
    const auto& schedule = *reg.consumer->schedule;
    int most_children = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      // A play longer than the schedule goes round it: in a loop of ten frames from 50, play 13
      // wants entry 3, frame 53.
      const std::uint64_t want = schedule[i % schedule.size()];
      // Round a loop whose frames are all cached the stream idles: they are served from the cache.
      ASSERT_TRUE(within(std::chrono::seconds(20), [&] {
        most_children = std::max(most_children, ffmpeg_children());
        // The producer position counts the entries delivered, so entry i is ready once the
        // position is greater than i. Without this wait a realtime fetch could answer with a
        // nearby frame or an error, as it does not wait for a decoder.
        return reg.consumer->producer_position.load() > i || i >= schedule.size();
      })) << "the stream reached position " << i;
      auto got = get_video_frame_at_time(store, id, {.frame = want, .space = CanvasColorSpace::Srgb, .realtime = true});
      ASSERT_TRUE(got.ok()) << "frame " << want << ": " << got.error();
      // The reported number and the pixels are checked separately, since a frame filed under the
      // wrong key would still report the number asked for.
      ASSERT_EQ(got->source_frame, want);
      ASSERT_EQ(barcode_of(*got->frame, got->width, got->height), want);
    }
    restore_video_decode_scope(previous);
    EXPECT_LE(most_children, 2) << "one decoder and its successor at most";
  }

  // A fetch answers its frame before the rest of its batch is cached: waits for the batch.
  void batches_cached() {
    // The decode gate's contents become empty once no decode is outstanding. Tests that go on to
    // edit the cache or rely on a neighbouring frame need that first.
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return (*find_video_source(store, id)->decode_gate.lock())->empty(); }));
  }

  static inline fs::path dir;
  VideoSourceStore store;
  std::string id;
};

TEST_F(VideoPrefetchStreams, StridesJumpsAndLoopsDeliverTheirExactFrames) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> schedule;
    bool loop;
    std::size_t plays;
  };
  std::vector<std::uint64_t> stride1, stride2, uneven, jump;
  for (std::uint64_t f = 0; f < 40; ++f) stride1.push_back(f);
  // Frames 1 to 57, 29 entries, so the decoder must keep the odd frames and not just every second
  // one from zero.
  for (std::uint64_t f = 1; f < 59; f += 2) stride2.push_back(f);
  // Rounded positions give uneven steps of 1 and 2: 3, 4, 6, 7, 9 and so on up to 43.
  for (int i = 0; i < 30; ++i) uneven.push_back(std::uint64_t(std::lround(3 + i * 1.375)));
  // Frames 30 to 44 and then 5 to 19. The step back cannot lie on one line, so a second decoder
  // has to take over halfway.
  for (std::uint64_t f = 30; f < 45; ++f) jump.push_back(f);
  for (std::uint64_t f = 5; f < 20; ++f) jump.push_back(f);
  const Case cases[] = {{"stride 1", stride1, false, 40},
                        {"stride 2", stride2, false, 29},
                        {"stride 1.375", uneven, false, 30},
                        {"a jump back", jump, false, 30},
                        {"a loop, twice round", {50, 51, 52, 53, 54, 55, 56, 57, 58, 59}, true, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already set up once. Clearing and setting up again gives each case an empty
    // cache, so its frames must come from its own stream.
    clear_video_source_store(store);
    SetUp();
    play(start(c.schedule, c.loop), c.plays);
    // A schedule without a loop ends its stream by itself and its consumer can still be looked up
    // afterwards. The loop runs on until the store is cleared.
    if (!c.loop) {
      EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return find_video_prefetch_consumer(store, id)->done.load(); }));
    }
  }
}

TEST_F(VideoPrefetchStreams, StopAndClearLeaveNoDecoderAfterAHundredMilliseconds) {
  std::vector<std::uint64_t> all;
  for (std::uint64_t f = 0; f < kPrefetchClipFrames; ++f) all.push_back(f);
  auto reg = start(all, true);
  // Waiting for three delivered entries makes sure a decoder is really running when the stop
  // arrives.
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return reg.consumer->producer_position.load() >= 3; }));
  stop_video_prefetch(store, id, "play");
  // The stop flag is already set when the call returns, while the stream and its decoder end
  // shortly after, hence the wait on the next check.
  EXPECT_TRUE(reg.consumer->stop.load());
  EXPECT_TRUE(within(std::chrono::milliseconds(100), [&] { return reg.consumer->done.load() && ffmpeg_children() == 0; }));

  auto again = start(all, true);
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return again.consumer->producer_position.load() >= 3; }));
  clear_video_source_store(store);
  EXPECT_TRUE(within(std::chrono::milliseconds(100), [&] { return again.consumer->done.load() && ffmpeg_children() == 0; }));
}

TEST_F(VideoPrefetchStreams, RegistrationsReuseReplaceAndAreCapped) {
  // An unknown video is not an error: the call succeeds with no registration inside, so callers
  // must check both.
  auto unknown = schedule_video_prefetch(store, {.video_id = "video-none", .frames = {1}});
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
  auto empty = schedule_video_prefetch(store, {.video_id = id, .frames = {}});
  EXPECT_EQ(empty.error(), "video prefetch schedule is empty");
  auto longest = schedule_video_prefetch(store, {.video_id = id, .frames = std::vector<std::uint64_t>(kMaxPrefetchScheduleFrames + 1)});
  EXPECT_EQ(longest.error(), "video prefetch schedule has 1048577 frames; at most 1048576 are allowed");

  auto first = start({0, 1, 2, 3}, true);
  auto same = start({0, 1, 2, 3}, true);
  EXPECT_EQ(same.consumer, first.consumer) << "the same frames reuse the running consumer";
  auto other = start({0, 1, 2, 500}, true);  // 500 is clamped to the last frame
  EXPECT_NE(other.consumer, first.consumer);
  EXPECT_TRUE(first.consumer->stop.load()) << "a displaced consumer stops";
  // Clamping 500 gives 59, and the schedule {0, 1, 2, 59} differs from the first, so the consumer
  // under the same key is replaced.
  EXPECT_EQ(other.consumer->schedule->back(), std::uint64_t(kPrefetchClipFrames - 1));

  // Consumer "play" already holds one place, so c1 to c15 bring the total to exactly 16 and the
  // next new key is refused.
  for (std::size_t i = 1; i < kMaxPrefetchConsumers; ++i) start({i}, true, "c" + std::to_string(i));
  auto over = schedule_video_prefetch(store, {.video_id = id, .consumer_id = "one too many", .frames = {9}, .loop = true});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "too many video prefetch consumers; at most 16 may run at once");
  // Displacing one under its own key is not one more.
  EXPECT_TRUE(schedule_video_prefetch(store, {.video_id = id, .consumer_id = "c1", .frames = {8}, .loop = true}).ok());
}

TEST_F(VideoPrefetchStreams, ALeaseIsPromotedWhenWarmAndWithdrawnWhenItFails) {
  auto reg = schedule_video_prefetch(store, {.video_id = id, .consumer_id = "page", .frames = {0, 1, 2, 3, 4, 5},
                                             .lease = true, .space = CanvasColorSpace::Srgb});
  ASSERT_TRUE(reg.ok() && *reg);
  // A leased consumer waits in the pending map, where lookups do not find it, until warming moves
  // it over.
  EXPECT_FALSE(find_video_prefetch_consumer(store, id)) << "pending until warm";
  ASSERT_TRUE(warm_video_prefetch_lease(store, **reg, std::chrono::seconds(20)).ok());
  EXPECT_EQ(find_video_prefetch_consumer(store, id), (*reg)->consumer);

  // A frame size the stream refuses: it ends at once and the lease leaves nothing behind.
  VideoMetadata huge;
  // Only the metadata claims 20000 pixels. The file is still the small clip, so the refusal is
  // tested without making a huge video.
  huge.width = huge.displayWidth = 20000;
  huge.height = huge.displayHeight = 10;
  auto big = register_probed_video_source(store, huge, (dir / "clip.mp4").string(), 2, 2, "ffmpeg");
  ASSERT_TRUE(big.ok());
  auto refused = schedule_video_prefetch(store, {.video_id = big->id, .frames = {0}, .lease = true});
  ASSERT_TRUE(refused.ok() && *refused);
  auto warmed = warm_video_prefetch_lease(store, **refused, std::chrono::seconds(10));
  EXPECT_EQ(warmed.error(), "video prefetch exited before it became ready");
  // Neither lease is left pending: the first was promoted and the refused one withdrawn.
  EXPECT_TRUE((*store.pending_prefetch.lock())->empty());
}

// A stream's refusals reach the log: a frame size it cannot decode, and a successor decoder whose
// program can no longer start (a wrapper that deletes itself before running ffmpeg). Logging is
// set up once per process, so a child process of its own does it and answers by its exit code.
[[noreturn]] void stream_refusals_with_logging(const fs::path& dir) {
  VideoSourceStore store;
  ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
  ::setenv("SKELVARIN_LOG", "info", 1);
  const fs::path out = dir / "stdout";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Standard output must point at the file before logging starts, because the checks below read
  // the log from there. Exit codes tell failures apart: 2 for this setup, 3 for registering, 4 for
  // scheduling, 1 for a missing log line.
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO || !log::init_logging()) std::_Exit(2);
  const fs::path once = dir / "ffmpeg-once";
  // The first run removes the script and then becomes ffmpeg through exec, so that decoder works
  // normally. A second start finds no file, which gives the "No such file or directory" looked for
  // below.
  std::ofstream(once) << "#!/bin/sh\nrm -f \"$0\"\nexec ffmpeg \"$@\"\n";
  fs::permissions(once, fs::perms::owner_all);
  VideoMetadata huge;
  huge.width = huge.displayWidth = 20000;
  huge.height = huge.displayHeight = 10;
  auto big = register_probed_video_source(store, huge, (dir / "clip.mp4").string(), 2, 2, "ffmpeg");
  auto meta = probe_video_stream("ffprobe", (dir / "clip.mp4").string());
  if (!big.ok() || !meta.ok()) std::_Exit(3);
  auto wrapped = register_probed_video_source(store, *meta, (dir / "clip.mp4").string(), 3, 3, once.string());
  if (!wrapped.ok()) std::_Exit(3);
  // 30 frames: the successor starts 6 frames in, once the first decoder has run (and deleted
  // its program), well inside the stream's lookahead of 24 frames.
  std::vector<std::uint64_t> frames;
  for (std::uint64_t f = 0; f < 30; ++f) frames.push_back(f);
  for (const std::string& video : {big->id, wrapped->id})
    if (auto reg = schedule_video_prefetch(store, {.video_id = video, .frames = frames, .loop = true}); !reg.ok() || !*reg)
      std::_Exit(4);
  const auto logged = [&](const std::string& line) {
    // The file is read again from the start on each poll, since the log grows while the streams
    // run.
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {}).find(line) != std::string::npos;
  };
  const bool size = within(std::chrono::seconds(20), [&] {
    return logged("quorvane::video: rejected unsupported streaming frame dimensions error=");
  });
  const bool spawn = within(std::chrono::seconds(20), [&] {
    return logged("video successor preparation failed error=Failed to spawn ffmpeg stream: No such file or directory");
  });
  // The streams are ended before their clip is deleted. The removal is done by hand because _Exit
  // runs no fixture teardown.
  clear_video_source_store(store);
  fs::remove_all(dir);  // this process's own copy of the clip's folder
  std::_Exit(size && spawn ? 0 : 1);
}

TEST_F(VideoPrefetchStreams, RefusedSizesAndDecodersThatCannotStartAreLogged) {
  // This style runs the test program again for the child, which therefore starts with logging not
  // yet set up and makes its own clip in its own folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stream_refusals_with_logging(dir), ::testing::ExitedWithCode(0), "");
}

TEST_F(VideoPrefetchStreams, OnlyARealtimeRenderIsServedANearbyFrameAndOnlyALoopWrapsTheDistance) {
  // Nothing cached and no frame held: a realtime render is told so rather than waiting on a decoder.
  EXPECT_EQ(get_video_frame_at_time(store, id, {.frame = 5, .space = CanvasColorSpace::Srgb, .realtime = true}).error(),
            "VIDEO_FRAME_NOT_READY: realtime media was not prepared");
  // Frames 0 and 30 cached; an adaptive consumer of 0..59 at its last entry, with no stream.
  for (std::uint64_t f : {0u, 30u})
    ASSERT_TRUE(get_video_frame_at_time(store, id, {.frame = f, .space = CanvasColorSpace::Srgb}).ok());
  batches_cached();
  {
    auto cache = find_video_source(store, id)->frame_cache.lock();
    // The two fetches also cached their neighbours, which would be nearer than 0 or 30. The low
    // byte of a key is enough to tell the frames apart, as the clip has only 60.
    std::erase_if((*cache)->frames, [](const auto& kv) { return (kv.first & 0xFF) != 0 && (kv.first & 0xFF) != 30; });
    // The eviction order must list only keys that still have a frame, so it is pruned to match.
    std::erase_if((*cache)->order, [&](std::uint64_t k) { return !(*cache)->frames.contains(k); });
  }
  // Put in the map by hand with no stream behind it, so nothing refills the cache while the
  // distances are compared.
  auto c = std::make_shared<VideoPrefetchConsumer>();
  c->video_id = id;
  c->adaptive = true;
  std::vector<std::uint64_t> all;
  for (std::uint64_t f = 0; f < kPrefetchClipFrames; ++f) all.push_back(f);
  c->schedule = std::make_shared<const std::vector<std::uint64_t>>(all);
  (**store.prefetch.lock())[id] = c;
  for (bool loop : {false, true}) {
    c->loop = loop;
    c->consumer_position = 59;
    // From entry 59, frame 30 is 29 entries away. Frame 0 is 59 away in a straight line but 1 away
    // round the loop, so the nearest cached frame changes with the loop flag alone.
    auto near = get_video_frame_at_time(store, id, {.frame = 59, .space = CanvasColorSpace::Srgb, .realtime = true});
    ASSERT_TRUE(near.ok()) << near.error();
    // Frame 0 is one frame away round the end of a loop, 59 frames away otherwise.
    EXPECT_EQ(near->source_frame, loop ? 0u : 30u) << (loop ? "looping" : "not looping");
  }
  // Frame 30 is cached and only one away, so an exact answer here shows that the fetch decoded and
  // did not substitute.
  auto exact = get_video_frame_at_time(store, id, {.frame = 31, .space = CanvasColorSpace::Srgb});
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->source_frame, 31u) << "any other render decodes the frame it asked for";
  EXPECT_EQ(barcode_of(*exact->frame, exact->width, exact->height), 31u);
}

TEST_F(VideoPrefetchStreams, APoisonedDecodeGateRefusesDecodesAndStillServesCachedFrames) {
  ASSERT_TRUE(get_video_frame_at_time(store, id, {.frame = 0, .space = CanvasColorSpace::Srgb}).ok());
  batches_cached();
  try {
    // The exception leaves this scope while the lock is held, and unwinding through the held lock
    // is what poisons the gate.
    auto held = find_video_source(store, id)->decode_gate.lock();
    throw std::runtime_error("a decode failed while holding the gate");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(get_video_frame_at_time(store, id, {.frame = 40, .space = CanvasColorSpace::Srgb}).error(),
            "decode gate poisoned");
  // Frame 1 was not asked for before: it was cached along with frame 0's batch, so it can be
  // served without passing the gate.
  auto cached = get_video_frame_at_time(store, id, {.frame = 1, .space = CanvasColorSpace::Srgb});
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ(barcode_of(*cached->frame, cached->width, cached->height), 1u);
}

TEST_F(VideoPrefetchStreams, StoppingAnExportsPrefetchLeavesAPlaybackOfTheSameVideoRunning) {
  auto playing = start({0, 1, 2, 3, 4, 5}, true);
  document::EffectDescriptor layer;
  layer.id = "v";
  layer.type = "image";
  layer.enabled = true;
  layer.parameters = json::parse(R"({"sourceKind":"video","videoId":")" + id + R"(","trimInFrame":50})").value();
  const std::vector<document::StackItem> items{layer};
  // The layer's trim makes the export start at source frame 50, and from there to the last frame,
  // 59, leaves the ten entries expected below.
  EXPECT_EQ(collect_export_video_starts(items, store), (std::vector<std::pair<std::string, std::uint64_t>>{{id, 50}}));
  const ExportVideoPrefetch exporting = schedule_export_video_prefetch(store, items, 1.0f, CanvasColorSpace::Srgb);
  ASSERT_EQ(exporting.video_ids, std::vector<std::string>{id});
  // The key joins the video and the consumer id, so the export and the playback hold separate
  // entries for one video and stopping one leaves the other.
  auto theirs = (*store.prefetch.lock())->at(video_consumer_key(id, exporting.consumer_id));
  EXPECT_EQ(*theirs->schedule, (std::vector<std::uint64_t>{50, 51, 52, 53, 54, 55, 56, 57, 58, 59}));
  stop_export_video_prefetch(exporting);
  EXPECT_TRUE(theirs->stop.load());
  EXPECT_FALSE(playing.consumer->stop.load());
  EXPECT_EQ(find_video_prefetch_consumer(store, id), playing.consumer);
}

// The page's commands and an export, through the dispatcher and the editor's own store.
class VideoPrefetchCommands : public VideoPrefetchStreams {
 protected:
  // Replaces the base setup: the clip is imported by command into the app's store, and the
  // fixture's own store stays empty. Lookups here must go through editor_store().
  void SetUp() override {
    h.grant(dir, true);
    auto a = *h.call("import_video_layer", R"({"path":")" + (dir / "clip.mp4").string() + R"("})");
    ASSERT_EQ(a.kind, Answer::Kind::Json) << a.text;
    id = *json::parse(a.text)->find("videoId")->as_string();
  }
  void TearDown() override {
    ASSERT_EQ(h.call("clear_video_sources")->text, "null");
    EXPECT_TRUE(within(std::chrono::milliseconds(2000), [] { return ffmpeg_children() == 0; }));
  }
  VideoSourceStore& editor_store() { return h.app.state().get<VideoSourceStore>(); }
  testing::Harness h;
};

TEST_F(VideoPrefetchCommands, StartAnswersOnceWarmAndStopRemovesTheConsumer) {
  // The shared tail of both calls, starting with a comma so that it can follow the ids.
  const std::string frames = R"(,"sourceFrames":[0,1,2,3,4,5,6,7,8,9],"loopPlayback":true,"adaptive":true})";
  EXPECT_EQ(h.call("start_video_prefetch", R"({"videoId":"video-none","consumerId":"timeline")" + frames)->text, "null");
  auto started = h.call("start_video_prefetch", R"({"videoId":")" + id + R"(","consumerId":"timeline")" + frames);
  ASSERT_EQ(started->text, "null");
  std::shared_ptr<VideoPrefetchConsumer> c;
  {
    // The lock is held only within these braces, since the stop command below has to change the
    // same map.
    auto map = editor_store().prefetch.lock();
    ASSERT_TRUE((*map)->contains(video_consumer_key(id, "timeline")));
    c = (*map)->at(video_consumer_key(id, "timeline"));
  }
  // The command answers after warming, so the warm-up count must already be delivered. It is
  // capped at 10, the length of the schedule.
  EXPECT_GE(c->producer_position.load(), std::min<std::uint64_t>(video_warmup_frames(kVideoFrameBudgetBytes, 64 * 48 * 4, 10), 10));
  EXPECT_TRUE((*editor_store().pending_prefetch.lock())->empty());
  EXPECT_EQ(h.call("stop_video_prefetch", R"({"videoId":")" + id + R"(","consumerId":"timeline"})")->text, "null");
  EXPECT_TRUE(c->stop.load());
  EXPECT_TRUE((*editor_store().prefetch.lock())->empty());
  EXPECT_TRUE(within(std::chrono::milliseconds(100), [&] { return c->done.load() && ffmpeg_children() == 0; }));
}

TEST_F(VideoPrefetchCommands, AnExportReadsEveryFrameExactlyAndEndsItsPrefetch) {
  // The canvas has the clip's size, so the bands stay in the columns that barcode_of samples.
  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":64,"height":48,"colorSpace":"srgb"})")->kind, Answer::Kind::Json);
  document::EffectDescriptor layer;
  layer.id = "v";
  layer.type = "image";
  layer.enabled = true;
  layer.parameters = json::parse(R"({"sourceKind":"video","videoId":")" + id + R"("})").value();
  document::RenderAnimationProject project;
  project.id = "p";
  // 40/30 seconds at 30 fps is 40 output frames, and with equal rates output frame i must show
  // source frame i.
  project.duration = 40.0 / 30;
  project.frame_rate = 30;
  std::vector<std::uint64_t> seen;
  std::mutex seen_mutex;
  bool prefetched = false;
  auto rendered = render_export_frames(h.app, project, {layer}, [&](const RenderedPixels& f) -> Status<> {
    std::lock_guard lock(seen_mutex);
    seen.push_back(barcode_of(f.pixels, 64, 48));
    auto map = editor_store().prefetch.lock();
    // Looked up during the render because the consumer is gone afterwards. The zero byte separates
    // video from consumer id in the key; it is built as a string because a literal starting with
    // it would be read as empty.
    for (const auto& [key, c] : **map) prefetched = prefetched || key.find(std::string(1, '\0') + "export-") != std::string::npos;
    return ok_unit;
  });
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  ASSERT_EQ(seen.size(), 40u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i) << "output frame " << i;
  EXPECT_TRUE(prefetched) << "the export registered a consumer of its own while it rendered";
  auto map = editor_store().prefetch.lock();
  EXPECT_TRUE((*map)->empty()) << "the export's consumer is gone";
}

}  // namespace
}  // namespace qv
