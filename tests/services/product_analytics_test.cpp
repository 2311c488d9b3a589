/*
 * Follows product analytics from consent to removal: control sessions, activation, recording,
 * upload and backoff. Some tests send commands through a Harness, others call the services
 * functions on a bare ProductAnalyticsState. The configuration generation ties the steps together:
 * a new control session moves it on, an activation must carry the current value, and the token
 * given to the page is the applied generation as text. The queue exists in the runtime and in one
 * folder on disk, which the fixtures clear before and after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/support.hpp"
#include "fake_services.hpp"
#include "json/text.hpp"
#include "services/analytics_queue.hpp"
#include "services/account_signin.hpp"
#include "services/analytics_upload.hpp"
#include "services/product_analytics.hpp"
#include "state/service_state.hpp"
#include "utils/random.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {
namespace {

// The status when nothing is collected. Tests compare it as exact text, so the order of the
// members counts too.
constexpr const char* kOff =
    R"({"enabled":false,"excluded":false,"queuedEvents":0,"droppedEvents":0,"disclosureVersion":null,"configurationToken":null})";

// Collection as an applied configuration leaves it; the token it hands out.
std::string switch_on(testing::Harness& h) {
  // Sets only the active flag and the applied generation, with no consent, session or stored
  // queue. It copies the generation as it stands, so the control session must have begun before:
  // after five of them the token is "5".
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
  // The token must match digit for digit, so a leading zero, a sign or a space is refused. The
  // last value is 2^64 + 5, which a parser that wraps around would read as the current 5.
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
  // A value of the wrong type is refused while the arguments are read, with the field named, even
  // though the token is current.
  EXPECT_TRUE(h.call("product_analytics_set_activity_eligibility", R"({"eligible":"yes","configurationToken":"5"})")
                  ->text.starts_with("invalid args `eligible`"));
}

TEST(ProductAnalyticsControl, SigningOutStopsCollectionAndRemovesWhatWasStored) {
  if (std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "this run has no Secret Service";
  testing::Harness h;
  // switch_on writes nothing to disk, so the test makes the folder itself. The content of the file
  // does not matter, because only its removal is checked.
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

namespace fs = std::filesystem;

fs::path analytics_folder() { return *services::product_analytics_dir(); }

// A consent the page would send, under the generation of a fresh control session.
services::AnalyticsActivation consent_for(ProductAnalyticsState& state, std::optional<std::string> hint,
                                          std::string consent) {
  (void)services::begin_analytics_control(state);
  // The generation is read after the new control session has begun, so the request is current when
  // it is returned. Each further call makes the requests built earlier stale, so a request has to
  // be used before the next one is built.
  return {analytics_folder(), true, "2026-10-20", std::move(hint), std::move(consent),
          state.configuration_generation->load()};
}

// Reads the queue from disk and not from the runtime, so the tests see what a restarted process
// would find.
std::optional<PersistedQueue> stored_queue() { return services::load_persisted_queue(analytics_folder()).value(); }

// Gives the whole "event" member as JSON text, not just its start reason, which is why callers
// search it for a substring.
std::string collection_start_of(const QueuedEvent& e) {
  return json::write_compact(*json::parse(json::to_compact(e))->find("event"));
}

// The consent is one UUID per test, so repeated requests with it count as the same decision. The
// folder belongs to the whole process and outlives a fixture, so it is cleared on both sides of a
// test.
class AnalyticsActivation : public ::testing::Test {
 protected:
  void SetUp() override { (void)services::remove_analytics_storage_path(analytics_folder()); }
  void TearDown() override { (void)services::remove_analytics_storage_path(analytics_folder()); }
  ProductAnalyticsState state;
  const std::string consent = uuid_v4();
};

TEST_F(AnalyticsActivation, ASessionStartsOnceAndAStoredQueueIsKeptOnlyForTheSameConsentAndAccount) {
  auto first = services::activate_product_analytics(state, consent_for(state, "acct-1", consent));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->starts_with(R"({"enabled":true,"excluded":false,"queuedEvents":1,)")) << *first;
  auto q = stored_queue();
  ASSERT_TRUE(q && q->events.size() == 1);
  // With nothing stored beforehand, the single event is the session start, and its reason is
  // enabled_now.
  EXPECT_NE(collection_start_of(q->events[0]).find("enabled_now"), std::string::npos);
  const std::string installation = q->installation_id;
  const std::string session = q->events[0].session_id;

  // The same decision again goes on with the running session.
  ASSERT_TRUE(services::activate_product_analytics(state, consent_for(state, "acct-1", consent)).ok());
  // The generation has moved on, yet no second start event appears and the session id stays: a new
  // control session alone does not restart collection.
  EXPECT_EQ(stored_queue()->events.size(), 1u);
  EXPECT_EQ(*(*state.runtime->lock())->session_id, session);

  // A new process with the same decision continues the stored queue.
  ProductAnalyticsState restarted;
  ASSERT_TRUE(services::activate_product_analytics(restarted, consent_for(restarted, "acct-1", consent)).ok());
  q = stored_queue();
  // The first run's event is kept and the new process adds its own start. The installation id
  // carries over, while the session id is new.
  ASSERT_EQ(q->events.size(), 2u);
  EXPECT_EQ(q->installation_id, installation);
  EXPECT_NE(collection_start_of(q->events[1]).find("existing_preference"), std::string::npos);
  EXPECT_NE(q->events[1].session_id, session);

  // Another account starts over under a new installation.
  ASSERT_TRUE(services::activate_product_analytics(restarted, consent_for(restarted, "acct-2", consent)).ok());
  q = stored_queue();
  // Both earlier events are gone and only the new start is left. The consent is unchanged here, so
  // the reason is identity_changed; the new consent further down gives enabled_now although the
  // account stays the same.
  ASSERT_EQ(q->events.size(), 1u);
  EXPECT_NE(q->installation_id, installation);
  EXPECT_NE(collection_start_of(q->events[0]).find("identity_changed"), std::string::npos);

  // A new consent decision discards the old queue too.
  const std::string installation2 = q->installation_id;
  ASSERT_TRUE(services::activate_product_analytics(restarted, consent_for(restarted, "acct-2", uuid_v4())).ok());
  q = stored_queue();
  ASSERT_EQ(q->events.size(), 1u);
  EXPECT_NE(q->installation_id, installation2);
  EXPECT_NE(collection_start_of(q->events[0]).find("enabled_now"), std::string::npos);
}

TEST_F(AnalyticsActivation, IncompleteConsentAndSwitchingOffLeaveNothingStored) {
  ASSERT_TRUE(services::activate_product_analytics(state, consent_for(state, std::nullopt, consent)).ok());
  struct Case {
    const char* name;
    std::optional<std::string> hint;
    std::optional<std::string> consent;
    const char* disclosure;
  };
  // The same UUID in capitals must be refused, so the consent is checked for its exact spelling.
  std::string upper = consent;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"upper-case consent", std::nullopt, upper, "2026-10-20"},
      {"no consent", std::nullopt, std::nullopt, "2026-10-20"},
      {"other disclosure", std::nullopt, consent, "2026-10-21"},
      {"bad hint", std::string("a b"), consent, "2026-10-20"},
  };
  for (const Case& c : cases) {
    // Collection is running and the folder exists before each case, so the checks below prove that
    // a refused consent takes down what was there, not merely that nothing was started.
    ASSERT_TRUE(services::activate_product_analytics(state, consent_for(state, std::nullopt, consent)).ok());
    // The empty consent is only a filler that the next line replaces: consent_for takes a plain
    // string and can't express a missing one.
    auto req = consent_for(state, c.hint, "");
    req.consent_revision = c.consent;
    req.disclosure_version = c.disclosure;
    auto answer = services::activate_product_analytics(state, req);
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), "PRODUCT_ANALYTICS_INVALID_CONSENT") << c.name;
    EXPECT_FALSE(fs::exists(analytics_folder())) << c.name;
    EXPECT_FALSE((*state.runtime->lock())->active) << c.name;
  }
  ASSERT_TRUE(services::activate_product_analytics(state, consent_for(state, std::nullopt, consent)).ok());
  auto off = consent_for(state, std::nullopt, consent);
  off.enabled = false;
  auto answer = services::activate_product_analytics(state, off);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, kOff);
  EXPECT_FALSE(fs::exists(analytics_folder()));

  // A decision issued under an older control session changes nothing.
  auto stale = consent_for(state, std::nullopt, consent);
  (void)services::begin_analytics_control(state);
  EXPECT_EQ(services::activate_product_analytics(state, stale).error(), "PRODUCT_ANALYTICS_STALE_CONTROL");
  EXPECT_FALSE(fs::exists(analytics_folder()));
}

TEST_F(AnalyticsActivation, EventsAreRecordedOnlyUnderTheCurrentTokenAndAFailedSaveStopsCollection) {
  // The uploads that tracking starts find no service here.
  ::setenv(std::string(services::kAccountServiceSetting).c_str(), "https://127.0.0.1:1", 1);
  testing::Harness h;
  auto& st = h.app.state().get<ProductAnalyticsState>();
  const std::string saved = R"({"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":true}})";
  const auto track = [&](const std::string& event, const std::string& token) {
    return h.call("product_analytics_track", R"({"event":)" + event + R"(,"configurationToken":")" + token + "\"}")
        ->text;
  };
  // Gives the new token, or the error text if activation fails, so that a later mismatch shows the
  // cause.
  const auto switch_on_with_consent = [&] {
    auto on = services::activate_product_analytics(st, consent_for(st, std::nullopt, consent));
    return on.ok() ? *json::parse(*on)->find("configurationToken")->as_string() : on.error();
  };
  EXPECT_EQ(track(saved, "1"), "PRODUCT_ANALYTICS_STALE_CONFIGURATION") << "before any configuration";
  std::string token = switch_on_with_consent();
  // This event is well formed but reserved for activation, so it gets its own error. The next one
  // lacks its properties and already fails while the arguments are read.
  EXPECT_EQ(track(R"({"event_type":"session_started","properties":{"collection_start":"enabled_now"}})", token),
            "PRODUCT_ANALYTICS_INVALID_EVENT");
  EXPECT_TRUE(track(R"({"event_type":"project_saved","properties":{}})", token).starts_with("invalid args `event`"));
  // Root passes over permission bits, so the failed save can't be brought about when the tests run
  // as root.
  if (::geteuid() != 0) {
    // Without write permission on the folder no file can be created in it, which makes the save
    // fail.
    fs::permissions(analytics_folder(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(track(saved, token), "PRODUCT_ANALYTICS_STORAGE");
    fs::permissions(analytics_folder(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(analytics_folder()));
    EXPECT_FALSE((*st.runtime->lock())->active);
    EXPECT_EQ(track(saved, token), "PRODUCT_ANALYTICS_STALE_CONFIGURATION") << "collection is off after the failure";
    token = switch_on_with_consent();
  }
  EXPECT_EQ(track(saved, token), "null");
  // One session start and one saved project. The count is the same with or without the block
  // above, because the activation after the failure begins a new queue.
  EXPECT_EQ(stored_queue()->events.size(), 2u);
  // Flush answers null although no service can be reached, and the count after the next control
  // session shows that both events are still stored.
  EXPECT_EQ(h.call("product_analytics_flush")->text, "null");

  h.call("product_analytics_begin_control");
  EXPECT_EQ(track(saved, token), "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
  EXPECT_EQ(stored_queue()->events.size(), 2u);
  ::unsetenv(std::string(services::kAccountServiceSetting).c_str());
}

class AnalyticsUpload : public AnalyticsActivation {
 protected:
  // Each upload test begins with two queued events: the session start that activation records and
  // the ProjectSaved appended here.
  void SetUp() override {
    AnalyticsActivation::SetUp();
    ASSERT_TRUE(services::activate_product_analytics(state, consent_for(state, std::nullopt, consent)).ok());
    auto r = state.runtime->lock();
    services::append_queued_event(*(*r)->queue, *(*r)->session_id, services::utc_now(), document::ProjectSaved{});
  }
  // One round at `now` against the fake, anonymous, with no jitter.
  bool round(std::chrono::steady_clock::time_point now) {
    // A round has three steps: take a snapshot if an upload is due at `now`, send it, and apply
    // the outcome to the state. False means that nothing was due; true says only that a round ran,
    // not that it succeeded. The time is passed in, so tests can step over a backoff without
    // sleeping.
    auto snapshot = services::prepare_analytics_upload(state, now);
    if (!snapshot) return false;
    // The first function supplies the account's token, here none, and the second the base address,
    // which ends in a slash.
    const services::AnalyticsUploadSource source{[] { return Result<std::optional<std::string>>(std::nullopt); },
                                                 [this] { return Result<std::string>(fake.base_url() + "/"); }};
    services::apply_analytics_upload_outcome(state, *snapshot, services::upload_analytics_batch(state, *snapshot, source),
                                             now, [](std::uint64_t) { return 0; });
    return true;
  }
  std::size_t queued() { return (*state.runtime->lock())->queue->events.size(); }
  testing::FakeServices fake;
  const std::chrono::steady_clock::time_point t0{std::chrono::hours(1000)};
};

TEST_F(AnalyticsUpload, AcknowledgedEventsLeaveAndFailuresBackOff) {
  fake.answer("/v1/product-events", 503, "busy");
  ASSERT_TRUE(round(t0));
  EXPECT_EQ(queued(), 2u);
  // A first failure waits 120 s and the jitter is zero, so the time is exact: 119 s is too early
  // and 120 s is due.
  EXPECT_EQ(*(*state.runtime->lock())->next_upload_at, t0 + std::chrono::seconds(120));
  EXPECT_FALSE(round(t0 + std::chrono::seconds(119))) << "still backing off";

  // The 503 has been used up, so the fake now gives its own answer, which acknowledges both
  // events.
  ASSERT_TRUE(round(t0 + std::chrono::seconds(120)));
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(stored_queue()->events.size(), 0u);
  EXPECT_EQ((*state.runtime->lock())->upload_failures, 0u);
  auto sent = fake.requests();
  const auto& last = sent.as_array()->back();
  EXPECT_EQ(*last.find("path")->as_string(), "/v1/product-events");
  auto body = json::parse(*last.find("body")->as_string());
  EXPECT_EQ(body->find("events")->as_array()->size(), 2u);
  EXPECT_EQ(body->find("refreshToken"), nullptr) << "an anonymous queue sends no token";
}

TEST_F(AnalyticsUpload, ExclusionStopsCollectionAndRemovesTheFolder) {
  // No event is acknowledged here; the excluded flag alone ends collection, and the events still
  // queued go with the folder.
  fake.answer("/v1/product-events", 200, R"({"accepted":[],"duplicates":[],"invalid":[],"excluded":true})");
  ASSERT_TRUE(round(t0));
  EXPECT_FALSE(fs::exists(analytics_folder()));
  auto r = state.runtime->lock();
  EXPECT_TRUE((*r)->excluded_by_service);
  EXPECT_FALSE((*r)->active);
}

TEST_F(AnalyticsUpload, AnswersOutsideTheirShapeCountAsFailures) {
  // All four come with status 200: members missing, a member too many, a repeated member, and text
  // that is not JSON. Each must leave both events queued.
  for (const char* bad : {R"({"accepted":[]})", R"({"accepted":[],"duplicates":[],"invalid":[],"more":1})",
                          R"({"accepted":[],"accepted":[],"duplicates":[],"invalid":[]})", "not json"}) {
    fake.answer("/v1/product-events", 200, bad);
    const auto failures = (*state.runtime->lock())->upload_failures;
    // Rounds run at 10, 20, 30 and 40 hours after t0. The longest backoff is 19200 s, under five
    // and a half hours, so each round is due whatever failed before it.
    ASSERT_TRUE(round(t0 + std::chrono::hours(10) * (failures + 1))) << bad;
    EXPECT_EQ(queued(), 2u) << bad;
  }
  EXPECT_EQ((*state.runtime->lock())->upload_failures, 4u);
}

TEST(AnalyticsBackoff, DoublesUpToItsCapAndHonoursRetryAfter) {
  struct Case {
    std::uint32_t failures;
    std::optional<std::uint64_t> retry_after;
    std::uint64_t jitter;
    std::int64_t seconds;
  };
  // The wait is 60 s doubled once per failure, up to 15360 s from the eighth on, plus jitter of at
  // most a quarter of it. Three failures give 480 + 120 = 600; one failure with jitter 99 gives
  // 120 + 30 = 150. Retry-After counts only when it is longer: 600 beats 120, but 100 does not
  // shorten 19200.
  const Case cases[] = {{1, std::nullopt, 0, 120},   {1, std::nullopt, 30, 150}, {1, std::nullopt, 99, 150},
                        {2, std::nullopt, 0, 240},   {3, std::nullopt, 120, 600}, {8, std::nullopt, 3840, 19200},
                        {20, std::nullopt, 3840, 19200}, {1, 600, 0, 600},         {1, 86400, 0, 86400},
                        {9, 100, 3840, 19200}};
  for (const Case& c : cases)
    EXPECT_EQ(services::analytics_upload_backoff(c.failures, c.retry_after, c.jitter).count(), c.seconds)
        << c.failures << " " << c.jitter;
  // Jitter far above the quarter is cut to 3840, so the sum is again 15360 + 3840.
  EXPECT_EQ(services::analytics_upload_backoff(8, std::nullopt, 10000).count(), 19200);

  // A fixed clock makes the dates below exact: ten minutes past midnight is 600 s away, and the
  // day before gives 0, not a negative wait.
  const auto now = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01 00:00:00 UTC
  struct Header {
    const char* value;
    std::optional<std::uint64_t> seconds;
  };
  // Seconds may carry a plus sign and are capped at one day, so 100000 becomes 86400. A number too
  // large for 64 bits gives no value instead of the cap, as do a minus sign, a lone plus, a word
  // and a stray control character.
  const Header headers[] = {{"600", 600},        {"+600", 600},   {"100000", 86400}, {"-5", std::nullopt},
                            {"+", std::nullopt}, {"soon", std::nullopt}, {"6\x01", std::nullopt},
                            {"Thu, 01 Jan 2026 00:10:00 GMT", 600}, {"Wed, 31 Dec 2025 00:00:00 GMT", 0},
                            {"99999999999999999999999", std::nullopt}};
  for (const Header& h : headers) EXPECT_EQ(services::parse_retry_after(h.value, now), h.seconds) << h.value;
}

}  // namespace
}  // namespace qv
