/*
 * Checks the progress events an app receives while a stack renders. A reporter holds a share of
 * the render, nested reporters and ranges divide that share, and each report is mapped through
 * them before an event is emitted or withheld. The tests read the events back from a fake app, so
 * the order of reports matters.
 */
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "render_context/progress.hpp"
#include "testing/fake_app.hpp"

namespace qv {
namespace {

json::Value last_payload(testing::FakeApp& app) {
  auto events = app.events();
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "quorvane:render-progress");
  return *json::parse(events.back().payload);
}

TEST(RenderProgress, ThrottlesBetweenEdgesAndBigSteps) {
  testing::FakeApp app;
  auto r = new_render_progress_reporter(app, 7);
  report_effect_progress(r, 0.5f);  // the first report always goes out
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(last_payload(app).find("value")->as_f64(), 0.5);
  // This is only 0.02 above the last value sent, so it is withheld; 0.56 below is 0.06 above it
  // and goes out.
  report_effect_progress(r, 0.52f);
  EXPECT_EQ(app.events().size(), 1u);
  report_effect_progress(r, 0.56f);
  EXPECT_EQ(app.events().size(), 2u);
  report_effect_progress(r, 1.2f);  // clamped to the edge, which always goes out
  ASSERT_EQ(app.events().size(), 3u);
  auto p = last_payload(app);
  EXPECT_EQ(p.find("value")->as_f64(), 1.0);
  EXPECT_EQ(p.find("effectValue")->as_f64(), 1.0);
  EXPECT_EQ(p.find("generation")->as_u64(), 7u);
}

TEST(RenderProgress, NestedStacksNameTheirContainers) {
  testing::FakeApp app;
  auto root = new_render_progress_reporter(app, 1);
  auto group = progress_for_effect(root, 1, 4, "Group A");  // covers [0.25, 0.5]
  // The first of two effects takes half of the group's [0.25, 0.5], so its end is 0.375. The
  // zero-based positions 1 and 0 passed in appear in the payload as 2 and 1.
  auto inner = progress_for_effect(enter_progress_scope(group, "group-1"), 0, 2, "Bit plane");
  report_effect_progress(inner, 1.0f);
  auto p = last_payload(app);
  EXPECT_EQ(json::write_compact(*p.find("ancestors")),
            R"([{"containerId":"group-1","indexInContainer":2,"totalInContainer":4}])");
  EXPECT_EQ(p.find("effectIndex")->as_u64(), 1u);
  EXPECT_EQ(p.find("effectTotal")->as_u64(), 2u);
  EXPECT_EQ(*p.find("effectName")->as_string(), "Bit plane");
  EXPECT_DOUBLE_EQ(*p.find("value")->as_f64(), 0.375);
}

TEST(RenderProgress, EveryRenderClosesWithABareOne) {
  testing::FakeApp app;
  emit_render_progress_done(app, 9);
  // The whole text is compared, which fixes the key order, the nulls and the "1.0" spelling as
  // well.
  EXPECT_EQ(
      app.events().back().payload,
      R"({"generation":9,"value":1.0,"effectIndex":null,"effectTotal":null,"effectValue":null,"effectName":null,"ancestors":[]})");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// An effect's loops report through the thread's reporter: a range maps their fractions into its
// part of the effect's share, and of the effect's own value.
TEST(RenderProgress, RangesNarrowTheThreadsReporter) {
  testing::FakeApp app;
  auto effect = progress_for_effect(new_render_progress_reporter(app, 1), 1, 2, "Pixel sort");  // [0.5, 1]
  report_current_effect_progress(0.5f);
  EXPECT_TRUE(app.events().empty()) << "no reporter on this thread";
  {
    const ScopedEffectProgress reporting(&effect);
    // Half of [0, 0.8] is 0.4 of the effect, and the effect's share of the render turns that into
    // 0.5 + 0.4 * 0.5 = 0.7.
    const ProgressRange building(0.0f, 0.8f);
    report_current_effect_progress(0.5f);
    auto p = last_payload(app);
    EXPECT_DOUBLE_EQ(*p.find("value")->as_f64(), 0.7);
    EXPECT_DOUBLE_EQ(*p.find("effectValue")->as_f64(), 0.4);
    {
      const ProgressRange inner(0.5f, 1.0f);  // [0.4, 0.8] of the effect
      report_current_effect_progress(1.0f);
      EXPECT_NEAR(*last_payload(app).find("effectValue")->as_f64(), 0.8, 1e-6);
    }
  }
  // Events already exist by now, so the count is compared instead of testing for an empty list.
  const auto before = app.events().size();
  report_current_effect_progress(1.0f);
  EXPECT_EQ(app.events().size(), before) << "the reporter is gone with its scope";
}

}  // namespace
}  // namespace qv
