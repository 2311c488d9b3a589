// The warm ffmpeg pool of the sonification effect, against Debian's ffmpeg: warm processes
// taken, replaced and discarded, the error texts, cancellation, and no child left behind; and
// the conversions between image bytes and samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render_context/cancellation.hpp"
#include "utils/process.hpp"
#include "video/child_processes.hpp"
#include "video/ffmpeg_pool.hpp"

namespace qv {
namespace {

using testing_video::ffmpeg_children;
using testing_video::within;

// The raw bytes of the floats, in the layout the pool reads and writes. The guard is there because
// an empty vector's data may be null, which memcpy does not allow.
Bytes sample_bytes(const std::vector<float>& samples) {
  Bytes b(samples.size() * 4);
  if (!b.empty()) std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

// Looks at the slot under its lock, since the pool fills it from the background; an empty slot or
// a failed lock counts as not ready.
bool warm_ready(FfmpegPool& pool) {
  auto slot = pool.warm->lock();
  return slot.ok() && (*slot)->has_value();
}

std::string warm_filter(FfmpegPool& pool) {
  auto slot = pool.warm->lock();
  return slot.ok() && **slot ? (**slot)->filter : "";
}

std::string ffmpeg_path() { return find_on_path("ffmpeg").value_or("ffmpeg"); }

// Bytes 0 to 255 map onto -1 to 1, so 128 becomes 128 / 127.5 - 1 = 0.0039. With alpha split off,
// every fourth byte bypasses the filter and is put back afterwards.
TEST(FfmpegPoolSamples, BytesBecomeSamplesAndBack) {
  const auto plain = pixels_to_audio_samples({0, 128, 255}, false);
  ASSERT_EQ(plain.samples.size(), 3u);
  EXPECT_FALSE(plain.alpha);
  EXPECT_FLOAT_EQ(plain.samples[0], -1.0f);
  EXPECT_NEAR(plain.samples[1], 0.0039f, 1e-4);
  EXPECT_FLOAT_EQ(plain.samples[2], 1.0f);
  EXPECT_EQ(audio_samples_to_pixels(sample_bytes(plain.samples), 3, std::nullopt), (Bytes{0, 128, 255}));

  // Two whole pixels of ten bytes: six signal bytes, two alpha bytes; back padded to ten.
  const Bytes ten = {1, 2, 3, 40, 5, 6, 7, 80, 9, 10};
  const auto split = pixels_to_audio_samples(ten, true);
  EXPECT_EQ(split.samples.size(), 6u);
  ASSERT_TRUE(split.alpha);
  EXPECT_EQ(*split.alpha, (Bytes{40, 80}));
  EXPECT_EQ(audio_samples_to_pixels(sample_bytes(split.samples), 10, split.alpha),
            (Bytes{1, 2, 3, 40, 5, 6, 7, 80, 0, 0}));
}

TEST(FfmpegPoolSamples, OutputsOfOtherLengthsAndOddValues) {
  struct Case {
    std::vector<float> samples;
    std::size_t length;
    std::optional<Bytes> alpha;
    Bytes expected;
  };
  const float nan = std::nanf("");
  // A missing alpha value is filled with 255, but output bytes with no samples behind them are
  // filled with 0.
  const std::vector<Case> cases = {
      {{-1, 1}, 4, std::nullopt, {0, 255, 0, 0}},                 // fewer samples: zero padding
      {{-1, 1, 1, 1}, 2, std::nullopt, {0, 255}},                 // more: cut
      {{-3, 7, nan}, 3, std::nullopt, {0, 255, 0}},               // clamped; not a number gives 0
      {{1, 1, 1, -1, -1, -1}, 8, Bytes{9}, {255, 255, 255, 9, 0, 0, 0, 255}},  // short alpha list: 255
      {{1, 1, 1, 1}, 8, Bytes{9, 9}, {255, 255, 255, 9, 0, 0, 0, 0}},          // a partial triple is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(audio_samples_to_pixels(sample_bytes(c.samples), c.length, c.alpha), c.expected);
  Bytes odd = sample_bytes({1});
  odd.push_back(7);  // a trailing byte that makes no float
  EXPECT_EQ(audio_samples_to_pixels(odd, 1, std::nullopt), (Bytes{255}));
}

// The steps build on each other: cold_starts counts up through the whole test, and each run
// depends on the warm process left by the one before.
TEST(FfmpegPool, WarmProcessIsTakenReplacedAndDiscarded) {
  FfmpegPool pool;
  const Bytes input = sample_bytes({-1, -0.5f, 0, 0.25f, 1, 0.75f});
  EXPECT_EQ(run_pooled_audio_filter(pool, "anull", input).error(), "FFmpeg path not configured for warm pool");

  configure_ffmpeg_pool_binary(pool, ffmpeg_path());
  auto first = run_pooled_audio_filter(pool, "anull", input);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, input) << "anull passes the samples through";
  EXPECT_EQ(pool.cold_starts.load(), 1u);
  // The replacement is started in the background, so the test waits for it; otherwise the next run
  // could start cold and the count would be off.
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return warm_ready(pool); }));

  auto second = run_pooled_audio_filter(pool, "anull", input);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, input);
  EXPECT_EQ(pool.cold_starts.load(), 1u) << "the second run took the warm process";
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return warm_ready(pool); }));

  auto halved = run_pooled_audio_filter(pool, "volume=0.5", input);
  ASSERT_TRUE(halved.ok()) << halved.error();
  float s = 0;
  // The first sample is -1, and half the volume makes it -0.5.
  std::memcpy(&s, halved->data(), 4);
  EXPECT_FLOAT_EQ(s, -0.5f);
  EXPECT_EQ(pool.cold_starts.load(), 2u) << "another filter discards the warm process";
  // The new warm process is prepared for the filter used last, on the guess that it comes again.
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return warm_filter(pool) == "volume=0.5"; }));

  configure_ffmpeg_pool_binary(pool, ffmpeg_path());
  EXPECT_TRUE(warm_ready(pool)) << "the same path keeps the warm process";
  // Paths are compared as written, so another spelling counts as another program even if it leads
  // to the same file.
  configure_ffmpeg_pool_binary(pool, "/usr/bin/../bin/ffmpeg");
  EXPECT_FALSE(warm_ready(pool)) << "another path discards it";

  ASSERT_TRUE(run_pooled_audio_filter(pool, "anull", input).ok());
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return warm_ready(pool); }));
  shutdown_ffmpeg_pool(pool);
  // A killed child that nobody has waited for still appears in /proc, so a count of zero means
  // that they were reaped as well.
  EXPECT_TRUE(within(std::chrono::seconds(2), [] { return ffmpeg_children() == 0; }))
      << ffmpeg_children() << " ffmpeg children left";
}

TEST(FfmpegPool, FailuresAndCancellation) {
  FfmpegPool pool;
  configure_ffmpeg_pool_binary(pool, "/nonexistent/ffmpeg");
  // Only the start of the message is compared, because the reason after it comes from the system.
  EXPECT_EQ(run_pooled_audio_filter(pool, "anull", sample_bytes({0})).error().rfind("Failed to spawn FFmpeg: ", 0), 0u);

  configure_ffmpeg_pool_binary(pool, ffmpeg_path());
  // Whether the write or the exit notices first, the text names the filter and ffmpeg's reason.
  const auto bad = run_pooled_audio_filter(pool, "nosuchfilter", sample_bytes(std::vector<float>(100000, 0.5f)));
  ASSERT_FALSE(bad.ok());
  const bool rejected = bad.error().rfind("FFmpeg rejected input (write failed: ", 0) == 0;
  const bool failed = bad.error().rfind("FFmpeg failed with exit code: Some(", 0) == 0;
  EXPECT_TRUE(rejected || failed) << bad.error();
  EXPECT_NE(bad.error().find("\nFilter: nosuchfilter\n"), std::string::npos) << bad.error();
  // The search starts after the end of the "Filter:" line, so the name there does not count; it
  // has to appear again in ffmpeg's own output.
  EXPECT_NE(bad.error().find("nosuchfilter", bad.error().find("\n", bad.error().find("Filter:")) + 1),
            std::string::npos)
      << "ffmpeg's own complaint follows: " << bad.error();

  // A render cancelled while samples are still going in kills its process.
  const std::uint64_t generation = next_render_generation();
  {
    // Ties this thread to the generation for the length of the block, which is how the pool learns
    // that its render was cancelled.
    const ScopedRenderThreadContext render({.generation = generation});
    // Drawing a newer generation and superseding everything before it makes this render stale
    // before the run begins.
    supersede_renders_before(next_render_generation());
    const auto cancelled = run_pooled_audio_filter(pool, "anull", sample_bytes(std::vector<float>(1 << 20, 0.0f)));
    EXPECT_EQ(cancelled.error(), "RENDER_CANCELLED:sonification cancelled");
  }
  // A cancelled run is still followed by a warm process for its filter; waiting for it gives the
  // shutdown below a live child to clean up.
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return warm_filter(pool) == "anull"; }));
  shutdown_ffmpeg_pool(pool);
  EXPECT_TRUE(within(std::chrono::seconds(2), [] { return ffmpeg_children() == 0; }))
      << ffmpeg_children() << " ffmpeg children left";
}

}  // namespace
}  // namespace qv
