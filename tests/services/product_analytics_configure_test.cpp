#include <gtest/gtest.h>

#include <thread>

#include "app/support.hpp"
#include "json/text.hpp"
#include "services/analytics_activity.hpp"
#include "services/analytics_queue.hpp"
#include "services/product_analytics.hpp"
#include "state/service_state.hpp"
#include "utils/random.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

class AnalyticsConfigure : public ::testing::Test {
 protected:
  void SetUp() override { (void)services::remove_analytics_storage_path(*services::product_analytics_dir()); }
  void TearDown() override { (void)services::remove_analytics_storage_path(*services::product_analytics_dir()); }

  std::string configure(std::string_view control_id, std::string_view revision, bool enabled = true) {
    return h.call("product_analytics_configure",
                  std::string(R"({"enabled":)") + (enabled ? "true" : "false") +
                      R"(,"disclosureVersion":"2026-10-20","accountId":null,"consentRevision":")" + consent +
                      R"(","controlId":")" + std::string(control_id) + R"(","requestRevision":)" + std::string(revision) +
                      "}")
        ->text;
  }

  testing::Harness h;
  const std::string consent = uuid_v4();
};

bool is_enabled_status(const std::string& answer) { return answer.starts_with(R"({"enabled":true,)"); }

TEST_F(AnalyticsConfigure, OnlyTheCurrentControlIdAndALargerRevisionAreApplied) {
  EXPECT_EQ(configure("0", "1"), "PRODUCT_ANALYTICS_STALE_CONTROL");  // no control session yet
  for (int i = 0; i < 3; ++i) h.call("product_analytics_begin_control");
  for (const char* stale : {"03", "+3", "3 ", "", "2", "4"})
    EXPECT_EQ(configure(stale, "1"), "PRODUCT_ANALYTICS_STALE_CONTROL") << '"' << stale << '"';
  EXPECT_EQ(configure("3", "0"), "PRODUCT_ANALYTICS_STALE_CONTROL");
  EXPECT_EQ(configure("3", "9007199254740992"), "PRODUCT_ANALYTICS_STALE_CONTROL");
  EXPECT_TRUE(is_enabled_status(configure("3", "9007199254740991")));
  EXPECT_EQ(configure("3", "9007199254740991"), "PRODUCT_ANALYTICS_STALE_CONTROL");
  EXPECT_EQ(configure("3", "5"), "PRODUCT_ANALYTICS_STALE_CONTROL");
  EXPECT_TRUE(configure("3", "-1").starts_with("invalid args `requestRevision`"));

  // A new control session starts its revisions again, and its predecessor's id is refused.
  EXPECT_EQ(h.call("product_analytics_begin_control")->text, "\"4\"");
  EXPECT_EQ(configure("3", "1"), "PRODUCT_ANALYTICS_STALE_CONTROL");
  const std::string on = configure("4", "1");
  EXPECT_TRUE(is_enabled_status(on)) << on;
  EXPECT_EQ(h.call("product_analytics_status")->text, on);
}

TEST_F(AnalyticsConfigure, ANewControlSessionMakesTheAppliedConfigurationStaleAndSwitchingOffRemovesTheData) {
  h.call("product_analytics_begin_control");
  const std::string on = configure("1", "1");
  ASSERT_TRUE(is_enabled_status(on)) << on;
  EXPECT_NE(on.find(R"("configurationToken":"2")"), std::string::npos) << on;
  EXPECT_TRUE(std::filesystem::exists(*services::product_analytics_dir()));

  h.call("product_analytics_begin_control");
  EXPECT_EQ(h.call("product_analytics_status")->text,
            R"({"enabled":false,"excluded":false,"queuedEvents":1,"droppedEvents":0,"disclosureVersion":"2026-10-20","configurationToken":null})");

  const std::string off = configure("2", "1", false);
  EXPECT_EQ(off,
            R"({"enabled":false,"excluded":false,"queuedEvents":0,"droppedEvents":0,"disclosureVersion":null,"configurationToken":null})");
  EXPECT_FALSE(std::filesystem::exists(*services::product_analytics_dir()));

  h.call("product_analytics_begin_control");
  EXPECT_EQ(h.call("product_analytics_configure",
                   R"({"enabled":true,"disclosureVersion":"2026-10-20","consentRevision":"not-a-uuid","controlId":"3","requestRevision":1})")
                ->text,
            "PRODUCT_ANALYTICS_INVALID_CONSENT");
}

// Ticks of 15 s from 0: each tick that follows an eligible one under the same configuration
// records the interval between them.
TEST(AnalyticsActivityTick, EachIntervalOfLiveOutputAfterAnEligibleTickIsOneEvent) {
  using Bucket = document::ActivityDurationBucket;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  struct Tick {
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> eligible;
    std::optional<Bucket> bucket;
    bool upload;
  };
  const std::vector<Tick> ticks = {
      {0s, 7, std::nullopt, false},             // the first eligible tick only starts a stretch
      {15s, 7, Bucket::Seconds1To15, false},
      {30s, 7, Bucket::Seconds1To15, false},
      {46s, 7, Bucket::Seconds16To30, false},   // a late tick: 16 s
      {61s, 8, std::nullopt, true},             // another configuration starts over; a minute passed
      {61500ms, 8, std::nullopt, false},        // under a second
      {76s, std::nullopt, std::nullopt, false}, // no live output
      {91s, 8, std::nullopt, false},
      {122s, 8, std::nullopt, true},            // more than 30 s since the last tick
      {137s, 8, Bucket::Seconds1To15, false},
  };
  services::AnalyticsActivityTicks state{t0, t0, std::nullopt};
  for (const Tick& t : ticks) {
    const auto step = services::analytics_activity_tick(state, t0 + t.at, t.eligible);
    EXPECT_EQ(step.bucket, t.bucket) << t.at.count() << " ms";
    EXPECT_EQ(step.request_upload, t.upload) << t.at.count() << " ms";
  }
}

TEST_F(AnalyticsConfigure, TheActivityTaskRecordsLiveOutputAndEndsWhenCollectionStops) {
  auto& state = h.app.state().get<ProductAnalyticsState>();
  state.activity_interval = 1100ms;
  h.call("product_analytics_begin_control");
  ASSERT_TRUE(is_enabled_status(configure("1", "1")));
  ASSERT_EQ(h.call("product_analytics_set_activity_eligibility", R"({"eligible":true,"configurationToken":"2"})")->text,
            "null");
  // The task the command started sees no live output in this editor, and a second start for
  // the same collection is refused: end it as a clear would and start one that is live throughout.
  {
    auto runtime = state.runtime->lock();
    (*runtime)->activity_task = false;
    (*runtime)->collection_epoch += 1;  // as a clear does: the running task ends
  }
  services::start_analytics_activity_task(state, [] { return true; });
  const auto queued = [&] { return (*state.runtime->lock())->queue->events.size(); };
  const std::size_t before = queued();
  // Ticks at 0, 1.1 and 2.2 s give two intervals; a loaded machine may delay them.
  const auto started = std::chrono::steady_clock::now();
  while (queued() < before + 2 && std::chrono::steady_clock::now() - started < 20s) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(queued(), before + 2);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  const std::string last = json::to_compact((*state.runtime->lock())->queue->events.back());
  EXPECT_NE(last.find("workflow_activity"), std::string::npos) << last;
  EXPECT_NE(last.find("live_output"), std::string::npos) << last;

  ASSERT_EQ(configure("1", "2", false).find(R"("enabled":false)"), 1u);
  services::start_analytics_activity_task(state, [] { return true; });  // collection is off: nothing starts
  EXPECT_FALSE((*state.runtime->lock())->activity_task);
}

}  // namespace
}  // namespace qv
