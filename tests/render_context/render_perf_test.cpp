/*
 * Checks the frame counters that collect timings over a window of 60 frames and then hand back one
 * summary of named text fields. The window tests feed a state object 59 frames that must give
 * nothing, then a 60th that must give the summary and leave the counters at zero. Most work on a
 * local state, so the counts are exact; the logging test instead goes through the free recorder
 * functions and then locks the shared state they would have written to.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "render_context/render_perf.hpp"

namespace qv {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Gives the first field with this name. An absent name yields a marker text instead of failing
// here, so the comparison at the caller fails and prints which field was missing.
std::string field(const PerfSummary& s, std::string_view name) {
  for (const auto& f : s.fields)
    if (f.name == name) return f.value;
  return "<missing " + std::string(name) + ">";
}

TEST(RenderPerf, DurationsTruncateToMicrosecondsAndSaturate) {
  EXPECT_EQ(perf_micros(nanoseconds(1999)), 1u);
  EXPECT_EQ(perf_micros(nanoseconds(-5)), 0u) << "a clock that went backwards";
  // A plain unsigned sum would wrap round to 3 here; the result has to stay at the largest value
  // instead.
  EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max() - 1, 5),
            std::numeric_limits<std::uint64_t>::max());
  DurationStat s;
  EXPECT_EQ(s.mean_ms(), 0.0) << "no samples: 0, never NaN";
  // The samples are 1500 and 500 microseconds: the mean is 2000 / 2 = 1000 microseconds, shown as
  // 1.0 ms, and the maximum is 1.5 ms.
  s.add(microseconds(1500));
  s.add(microseconds(500));
  EXPECT_EQ(s.count, 2u);
  EXPECT_DOUBLE_EQ(s.mean_ms(), 1.0);
  EXPECT_DOUBLE_EQ(s.max_ms(), 1.5);
}

// The summary is due at the 60th frame, not the 59th, and the window starts again at zero.
TEST(RenderPerf, AnimationWindowSummarisesEverySixtyFrames) {
  RenderPerfState state;
  // Noted before any frame, yet it belongs to the window the frames below complete. The false
  // makes it a miss, and 3145728 bytes are 3 x 1024 x 1024, hence "3.0" MiB and one miss.
  state.note_video_gpu_upload(false, microseconds(0), 3145728);
  for (int i = 0; i < 59; ++i) EXPECT_FALSE(state.note_animation_render_frame(microseconds(2000), microseconds(100)));
  // The slower last frame separates mean from maximum: (59 x 2000 + 8000) / 60 = 2100
  // microseconds, which is "2.10" against a maximum of "8.00".
  auto summary = state.note_animation_render_frame(microseconds(8000), microseconds(100));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->message, "animation render perf summary");
  EXPECT_EQ(summary->fields.size(), 29u);
  EXPECT_EQ(summary->fields.front().name, "frames");
  EXPECT_EQ(summary->fields.back().name, "stream_restarts");
  const std::pair<const char*, const char*> cases[] = {
      {"frames", "60"},
      {"walk_mean_ms", "2.10"},
      {"walk_max_ms", "8.00"},
      {"respond_mean_ms", "0.10"},
      {"video_hit_mean_ms", "0.000"},
      {"video_miss_mean_ms", "0.0"},
      {"video_gpu_upload_mib", "3.0"},
      {"video_gpu_upload_misses", "1"},
      {"decode_qcms_mean_ms", "0.0"},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(field(*summary, name), value) << name;
  EXPECT_EQ(state.animation.frames, 0u);
  EXPECT_EQ(state.animation.video_gpu_upload_bytes, 0u);
}

TEST(RenderPerf, ProceduralWindowCountsNativeCachedAndMonoFrames) {
  RenderPerfState state;
  std::optional<PerfSummary> summary;
  for (int i = 0; i < 60; ++i) {
    // The first 30 frames are interpreted and carry all the cost, so the means halve over 60
    // frames: 30 x 12 / 60 = 6.0 operations and 30 x 1000 / 60 = 500 microseconds. Even frames hit
    // the cache, and the ten frames with mode 2 are the ones counted as mono_single.
    ProceduralTextureFrame f{.bytecode = microseconds(i < 30 ? 1000 : 0),
                             .cache_hit = i % 2 == 0,
                             .interpreted = i < 30,
                             .mode = std::uint8_t(i < 10 ? 2 : 1),
                             .operations = std::uint64_t(i < 30 ? 12 : 0),
                             .width = 64,
                             .height = 32};
    summary = state.note_procedural_texture_frame(f);
    if (i < 59) ASSERT_FALSE(summary) << i;
  }
  ASSERT_TRUE(summary);
  const std::pair<const char*, const char*> cases[] = {
      {"frames", "60"},
      {"width", "64"},
      {"height", "32"},
      {"native", "30"},
      {"interpreter", "30"},
      {"cache_hits", "30"},
      {"mono_single", "10"},
      {"ops_mean", "6.0"},
      {"ops_max", "12"},
      {"bytecode_mean_ms", "0.500"},
      {"bytecode_max_ms", "1.000"},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(field(*summary, name), value) << name;
  EXPECT_EQ(state.procedural.frames, 0u);
}

// With the default log filter (nothing of "quorvane::perf" passes) the recorders record nothing.
TEST(RenderPerf, RecordersAreSilentWhilePerfLoggingIsOff) {
  ASSERT_FALSE(perf_logging_enabled());
  // 1000 is no multiple of 60: recorders that did count would leave 40 frames in the window, so
  // the zeros below cannot come from a window that has just restarted.
  for (int i = 0; i < 1000; ++i) {
    note_animation_render_frame(microseconds(5), microseconds(5));
    note_video_gpu_upload(false, microseconds(5), 100);
    note_procedural_texture_frame({});
  }
  auto lock = render_perf_state().lock();
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ((*lock)->animation.frames, 0u);
  EXPECT_EQ((*lock)->animation.video_gpu_upload_bytes, 0u);
  EXPECT_EQ((*lock)->procedural.frames, 0u);
  EXPECT_FALSE(begin_live_gpu_frame());
}

// A nested end neither disarms nor counts; the 60th owned frame gives the live summary.
TEST(RenderPerf, LiveWindowCountsOnlyOwnedFrames) {
  LiveGpuFrameWindow w;
  w.armed = true;
  w.current.upload_misses = 1;
  w.current.upload_cpu_total_us = 3000;
  EXPECT_FALSE(end_live_gpu_frame_in(w, false));
  EXPECT_TRUE(w.armed);
  EXPECT_EQ(w.frames, 0u);
  std::optional<PerfSummary> summary;
  for (int i = 0; i < 60; ++i) {
    // Ending an owned frame disarms the window, so it is armed again for each one. The values in
    // current are set once and added at each end: 60 x 1 misses, and a mean of 3000 microseconds.
    w.armed = true;
    summary = end_live_gpu_frame_in(w, true);
    EXPECT_FALSE(w.armed);
  }
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->message, "Resident Live video GPU host perf summary");
  EXPECT_EQ(field(*summary, "video_gpu_upload_misses"), "60");
  EXPECT_EQ(field(*summary, "video_gpu_upload_cpu_stage_mean_ms"), "3.00");
  EXPECT_EQ(w.frames, 0u);
}

}  // namespace
}  // namespace qv
