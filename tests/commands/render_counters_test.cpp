// What the render performance counters and the render-path probes answer after real renders
// through the dispatcher, on the path the fixture picks.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../image/fixtures.hpp"
#include "../logging/child_process.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "logging/logging_file.hpp"
#include "render/render_path.hpp"
#include "render_context/render_perf.hpp"
#include "render_frames.hpp"

namespace qv {
namespace {

using namespace testing;

class RenderCounters : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { gpu_residency_enabled().store(GetParam()); }
  void TearDown() override { gpu_residency_enabled().store(true); }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Logging is set up once per process, so each scenario runs in a child of its own: the logger
// with `filter` (none: the default filter) writing into a folder of its own; answers the day's
// log file.
std::string log_to_file(const TempDir& dir, const char* filter) {
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  ::unsetenv("QUORVANE_LOG");
  filter ? ::setenv("SKELVARIN_LOG", filter, 1) : ::unsetenv("SKELVARIN_LOG");
  auto folder = log::init_logging();
  child_check(folder.has_value(), "logging set up");
  return *folder + "/" + log::log_file_name(std::chrono::system_clock::now());
}

// The file is written by a thread of its own: the text once it holds `what`, or after 10 s.
std::string text_holding(const std::string& path, const std::string& what) {
  std::string text;
  for (int i = 0; i < 1000 && (text = read_text(path)).find(what) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return text;
}

AnimationRenderWindow animation_window() {
  auto lock = render_perf_state().lock();
  child_check(lock.ok(), "perf state lock");
  return (*lock)->animation;
}

const std::string kStack = render_args(bit_plane("a", "invert", 0));

void answered(const std::optional<Answer>& a, const std::string& what) {
  child_check(a && a->kind == Answer::Kind::Bytes, what + ": " + (a ? a->text : "no answer"));
}

// Every rendered request, a parameter patch too, is one frame of the window; a failed request
// is none. The 60th frame logs one summary of 60 and the window starts again.
void sixty_frames_with_perf_logging() {
  TempDir dir;
  const std::string out = log_to_file(dir, "warn,quorvane::perf=debug");
  child_check(perf_logging_enabled(), "quorvane::perf debug events pass");
  Harness h;
  fill_canvas(h, 4, 3, {200, 100, 51, 255});
  const Frame first = decode(*h.call("render_effect_stack", kStack));
  child_check(h.call("render_effect_stack", render_args(effect("x", "nope_effect", "{}")))->kind == Answer::Kind::Error,
              "an unknown effect fails");
  answered(
      h.call("update_effect_params",
             R"({"changes":[{"layerId":"a","params":{"effectType":"bit_plane","bitPlaneMode":"invert","plane":1}}],)"
             R"("expectedGeneration":)" +
                 std::to_string(first.generation) + "}"),
      "patch");
  for (int i = 2; i < 59; ++i) answered(h.call("render_effect_stack", kStack), "render " + std::to_string(i));
  AnimationRenderWindow w = animation_window();
  child_check(w.frames == 59, "59 frames counted, got " + std::to_string(w.frames));
  child_check(w.respond.count == 59, "59 responses timed, got " + std::to_string(w.respond.count));
  child_check(w.walk_total_us > 0 && w.walk_max_us <= w.walk_total_us,
              "walk times " + std::to_string(w.walk_total_us) + " total, " + std::to_string(w.walk_max_us) + " max");

  answered(h.call("render_effect_stack", kStack), "render 60");
  w = animation_window();
  child_check(w.frames == 0 && w.respond.count == 0 && w.walk_total_us == 0, "the window starts again at zero");
  const std::string text = text_holding(out, "animation render perf summary");
  child_check(count_of(text, "quorvane::perf") == 1 && count_of(text, "animation render perf summary frames=60 ") == 1,
              "one summary of 60 frames:\n" + text);
}

// With the default filter the perf target's debug events do not pass: renders count nothing.
void renders_with_the_default_filter() {
  TempDir dir;
  const std::string out = log_to_file(dir, nullptr);
  child_check(!perf_logging_enabled(), "quorvane::perf debug events are filtered out");
  Harness h;
  fill_canvas(h, 4, 3, {200, 100, 51, 255});
  for (int i = 0; i < 70; ++i) answered(h.call("render_effect_stack", kStack), "render " + std::to_string(i));
  const AnimationRenderWindow w = animation_window();
  child_check(w.frames == 0 && w.respond.count == 0 && w.walk_total_us == 0, "nothing counted");
  child_check(count_of(text_holding(out, "quorvane::"), "quorvane::perf") == 0, "no perf events");
}

TEST_P(RenderCounters, RenderedRequestsFillTheAnimationWindowOnlyWhilePerfLoggingIsOn) {
  QV_EXPECT_IN_CHILD(sixty_frames_with_perf_logging);
  QV_EXPECT_IN_CHILD(renders_with_the_default_filter);
}

// Sixteen completed probes wait for collection; a seventeenth registration makes room by
// evicting the oldest completed one. A collected record is the one of its own render.
TEST_P(RenderCounters, ProbeRecordsWaitForCollectionAndTheOldestIsEvicted) {
  Harness h;
  fill_canvas(h, 4, 3, {200, 100, 51, 255});
  const auto probe = [](int i) { return "probe-" + std::to_string(i); };
  for (int i = 0; i <= 16; ++i) {
    // Each stack its own, so that none comes from the cache unvisited.
    const char* modes[] = {"invert", "clear", "reverse"};
    const std::string items = i == 3 ? "" : bit_plane("a", modes[i / 8], i % 8);
    const Frame f =
        decode(*h.call("render_effect_stack", render_args(items, R"(,"benchmarkProbeId":")" + probe(i) + "\"")));
    ASSERT_EQ(f.width, 4u) << probe(i);
  }
  const auto take = [&](int i) { return h.call("take_render_path_diagnostics", R"({"probeId":")" + probe(i) + "\"}"); };
  EXPECT_EQ(take(0)->text, "no completed render-path diagnostics for probe probe-0");
  const std::string walker = GetParam() ? "gpuResident" : "cpu";
  for (int i = 1; i <= 16; ++i) {
    const auto a = take(i);
    ASSERT_EQ(a->kind, Answer::Kind::Json) << probe(i) << ": " << a->text;
    auto v = json::parse(a->text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v->find("probeId")->as_string(), probe(i));
    EXPECT_EQ(*v->find("walker")->as_string(), walker) << probe(i);
    const auto& effects = *v->find("effects")->as_array();
    ASSERT_EQ(effects.size(), i == 3 ? 0u : 1u) << probe(i);
    if (i != 3) {
      EXPECT_EQ(*effects[0].find("effectId")->as_string(), "a");
    }
  }
  EXPECT_EQ(take(16)->text, "no completed render-path diagnostics for probe probe-16") << "collected once";
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderCounters, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "GpuResident" : "Cpu"; });

}  // namespace
}  // namespace qv
