#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/support.hpp"
#include "state/service_state.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {
namespace {

constexpr const char* kOff =
    R"({"enabled":false,"excluded":false,"queuedEvents":0,"droppedEvents":0,"disclosureVersion":null,"configurationToken":null})";

// Collection as an applied configuration leaves it; the token it hands out.
std::string switch_on(testing::Harness& h) {
  auto& state = h.app.state().get<ProductAnalyticsState>();
  auto runtime = state.runtime->lock();
  (*runtime)->active = true;
  (*runtime)->applied_generation = state.configuration_generation->load();
  return std::to_string((*runtime)->applied_generation);
}

TEST(ProductAnalyticsControl, ControlSessionsCountUpAndMakeTheAppliedTokenStale) {
  testing::Harness h;
  EXPECT_EQ(h.call("product_analytics_status")->text, kOff);
  EXPECT_EQ(h.call("product_analytics_begin_control")->text, "\"1\"");
  const std::string token = switch_on(h);
  EXPECT_EQ(h.call("product_analytics_status")->text,
            R"({"enabled":true,"excluded":false,"queuedEvents":0,"droppedEvents":0,"disclosureVersion":"2026-10-20","configurationToken":")" +
                token + "\"}");
  EXPECT_EQ(h.call("product_analytics_begin_control")->text, "\"2\"");
  // Still active, but the page must configure again under the new session.
  EXPECT_EQ(h.call("product_analytics_status")->text,
            R"({"enabled":false,"excluded":false,"queuedEvents":0,"droppedEvents":0,"disclosureVersion":"2026-10-20","configurationToken":null})");
  EXPECT_EQ(h.call("product_analytics_set_activity_eligibility",
                   R"({"eligible":true,"configurationToken":")" + token + "\"}")->text,
            "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
}

TEST(ProductAnalyticsControl, OnlyTheExactCurrentTokenSetsEligibility) {
  testing::Harness h;
  h.call("product_analytics_begin_control");
  h.call("product_analytics_begin_control");
  h.call("product_analytics_begin_control");
  h.call("product_analytics_begin_control");
  h.call("product_analytics_begin_control");
  const std::string token = switch_on(h);
  ASSERT_EQ(token, "5");
  for (const char* stale : {"0", "05", "+5", "5 ", "", "4", "123456789012345678901", "18446744073709551621"}) {
    auto answer = h.call("product_analytics_set_activity_eligibility",
                         std::string(R"({"eligible":true,"configurationToken":")") + stale + "\"}");
    EXPECT_EQ(answer->text, "PRODUCT_ANALYTICS_STALE_CONFIGURATION") << stale;
  }
  EXPECT_FALSE((*h.app.state().get<ProductAnalyticsState>().runtime->lock())->activity_eligible);
  auto current = h.call("product_analytics_set_activity_eligibility", R"({"eligible":true,"configurationToken":"5"})");
  EXPECT_EQ(current->kind, Answer::Kind::Json) << current->text;
  EXPECT_EQ(current->text, "null");
  EXPECT_TRUE((*h.app.state().get<ProductAnalyticsState>().runtime->lock())->activity_eligible);
  EXPECT_TRUE(h.call("product_analytics_set_activity_eligibility", R"({"eligible":"yes","configurationToken":"5"})")
                  ->text.starts_with("invalid args `eligible`"));
}

TEST(ProductAnalyticsControl, SigningOutStopsCollectionAndRemovesWhatWasStored) {
  if (std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "this run has no Secret Service";
  testing::Harness h;
  const auto folder = std::filesystem::path(*app_data_dir(kAppIdentifier)) / "product-analytics";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "queue.json") << "{}";
  h.call("product_analytics_begin_control");
  switch_on(h);
  auto out = h.call("sign_out_auth_session");
  ASSERT_EQ(out->text, "null");
  EXPECT_EQ(h.call("product_analytics_status")->text, kOff);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace qv
