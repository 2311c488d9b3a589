// AI credits against the fake service: the request proxy with its allow-list, the hosted-AI
// session cache, spending and buying credits, the error codes, the source upload and the
// import of generated images and videos.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/support.hpp"
#include "commands/ffmpeg_run.hpp"
#include "fake_services.hpp"
#include "fake_sign_in.hpp"
#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "services/account_signin.hpp"
#include "services/account_store.hpp"
#include "services/ai_credits.hpp"
#include "services/keychain.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"
#include "utils/base64.hpp"
#include "utils/digest.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The encoder hands its output over in pieces, and ok_unit tells it to carry on. The tests care
// about the dimensions, not the uniform grey. The cast makes the buffer size a size_t product,
// which a 32-bit one could overflow.
std::string png_of(std::uint32_t width, std::uint32_t height) {
  Bytes rgba(std::size_t(width) * height * 4, 0x80);
  std::string out;
  (void)image::write_png_rgba8(rgba, width, height, 1, {}, [&](const std::uint8_t* d, std::size_t n) -> Status<> {
    out.append(reinterpret_cast<const char*>(d), n);
    return ok_unit;
  });
  return out;
}

std::string b64(const std::string& bytes) { return base64_encode(Bytes(bytes.begin(), bytes.end())); }

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whole seconds since the epoch, the unit in which the service states expiresAt.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A response made by hand, so that the mapping of answers can be tested with no service running.
services::HttpResponse answer_of(long status, std::string body) {
  services::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The match covers the whole path: a trailing slash, a query, an empty id or an id with a dot or a
// percent sign is refused. Ids may have up to 128 characters. A path is tied to its method, so
// reading the wallet is allowed and posting to it is not. Source uploads and asset downloads are
// refused here because they have commands of their own.
TEST(AiCreditRules, TheAllowListComparesMethodAndPathByteForByte) {
  const std::string id128(128, 'a'), id129(129, 'a');
  const struct {
    const char* method;
    std::string path;
    bool allowed;
  } cases[] = {
      {"GET", "/v1/ai/wallet", true},
      {"GET", "/v1/ai/ledger", true},
      {"POST", "/v1/ai/jobs", true},
      {"POST", "/v1/ai/billing/checkouts", true},
      {"GET", "/v1/ai/billing/checkouts/co_1", true},
      {"POST", "/v1/ai/jobs/job-1/cancel", true},
      {"GET", "/v1/ai/jobs/" + id128, true},
      {"GET", "/v1/ai/jobs/" + id129, false},
      {"get", "/v1/ai/wallet", false},
      {"PUT", "/v1/ai/wallet", false},
      {"GET", "/v1/ai/wallet/", false},
      {"GET", "/v1/ai/wallet?x=1", false},
      {"GET", "/v1/ai/quotes", false},
      {"POST", "/v1/ai/wallet", false},
      {"GET", "/v1/ai/jobs/job-1/cancel", false},
      {"POST", "/v1/ai/jobs//cancel", false},
      {"GET", "/v1/ai/jobs/a.b", false},
      {"GET", "/v1/ai/jobs/a%2e", false},
      {"POST", "/v1/ai/sources", false},
      {"GET", "/v1/ai/assets/x/content", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(services::is_allowed_ai_request(c.method, c.path), c.allowed) << c.method << " " << c.path;
}

TEST(AiCreditRules, TheEndpointRuleKeepsCredentialsOnHttpsOrLoopback) {
  const struct {
    const char* base;
    const char* path;
    const char* url;  // nullptr: refused
  } cases[] = {
      {"https://ai.test/api", "/v1/ai/wallet", "https://ai.test/v1/ai/wallet"},
      {"http://127.0.0.1:8080", "/v1/ai/wallet", "http://127.0.0.1:8080/v1/ai/wallet"},
      {"http://localhost", "/v1/ai/wallet", "http://localhost/v1/ai/wallet"},
      {"http://[::1]:9", "/v1/ai/wallet", "http://[::1]:9/v1/ai/wallet"},
      {"http://ai.test", "/v1/ai/wallet", nullptr},
      {"http://127.0.0.2", "/v1/ai/wallet", nullptr},
      {"ftp://127.0.0.1", "/v1/ai/wallet", nullptr},
      {"https://user@ai.test", "/v1/ai/wallet", nullptr},
      {"https://user:pw@ai.test", "/v1/ai/wallet", nullptr},
      {"https://ai.test/?q=1", "/v1/ai/wallet", nullptr},
      {"https://ai.test/#f", "/v1/ai/wallet", nullptr},
      {"not a url", "/v1/ai/wallet", nullptr},
      {"https://ai.test", "", nullptr},
      {"https://ai.test", "v1/ai/wallet", nullptr},
      {"https://ai.test", "//evil.test/x", nullptr},
      {"https://ai.test", "/v1/ai/jobs/a%2f", nullptr},
      {"https://ai.test", "/v1/ai/wallet?x", nullptr},
      {"https://ai.test", "/v1\\ai", nullptr},
  };
  for (const auto& c : cases) {
    auto url = services::ai_credit_endpoint_url(c.base, c.path);
    if (c.url) {
      ASSERT_TRUE(url.ok()) << c.base << c.path;
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url.ok()) << c.base << " " << c.path << " gave " << *url;
      EXPECT_EQ(url.error(), "AI_CREDITS_ENDPOINT");
    }
  }
}

// A code in the body wins over the status, provided it looks like a code: 99 characters pass, 100
// do not. The string in error is judged first, and if it is a sentence the valid code beside it
// isn't tried; an object in error is passed over and code is read. Not-found means a missing item
// on a path with an id, but on a fixed path such as the wallet it means that the service isn't
// there.
TEST(AiCreditRules, AnswersMapToOneCodeAndNoServiceTextPassesThrough) {
  const std::string code99(99, 'C'), code100(100, 'C');
  const struct {
    long status;
    std::string body;
    const char* endpoint;
    std::string expected;  // the error, or "=" + the compact value
  } cases[] = {
      {200, "", "/v1/ai/wallet", "AI_CREDITS_INVALID_RESPONSE"},
      {200, "plain text", "/v1/ai/wallet", "AI_CREDITS_INVALID_RESPONSE"},
      {200, "[] ", "/v1/ai/wallet", "=[]"},
      {200, "null", "/v1/ai/wallet", "=null"},
      {402, R"({"error":"INSUFFICIENT_CREDITS"})", "/v1/ai/jobs", "AI_CREDITS_INSUFFICIENT_CREDITS"},
      {400, R"({"error":{"code":"X"},"code":"BAD_INPUT"})", "/v1/ai/quotes", "AI_CREDITS_BAD_INPUT"},
      {409, R"({"error":"a sentence with spaces","code":"VALID"})", "/v1/ai/jobs", "AI_CREDITS_REQUEST_FAILED"},
      {400, R"({"errorCode":"lower_case"})", "/v1/ai/jobs", "AI_CREDITS_lower_case"},
      {400, "{\"error\":\"" + code99 + "\"}", "/v1/ai/jobs", "AI_CREDITS_" + code99},
      {400, "{\"error\":\"" + code100 + "\"}", "/v1/ai/jobs", "AI_CREDITS_REQUEST_FAILED"},
      {404, "", "/v1/ai/wallet", "AI_CREDITS_SERVICE_UNAVAILABLE"},
      {404, "", "/v1/ai/jobs/job-1", "AI_CREDITS_NOT_FOUND"},
      {400, R"({"code":"NOT_FOUND"})", "/v1/ai/quotes", "AI_CREDITS_SERVICE_UNAVAILABLE"},
      {404, "", "/v1/ai/assets/:id/content", "AI_CREDITS_NOT_FOUND"},
      {401, "<html>", "/v1/ai/wallet", "AI_CREDITS_AUTH_REQUIRED"},
      {429, "", "/v1/ai/jobs", "AI_CREDITS_RATE_LIMITED"},
      {429, R"({"error":"AI_RATE_LIMITED"})", "/v1/ai/jobs", "AI_CREDITS_AI_RATE_LIMITED"},
      {302, "", "/v1/ai/wallet", "AI_CREDITS_REQUEST_FAILED"},
      {503, "<html>down</html>", "/v1/ai/wallet", "AI_CREDITS_SERVICE_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    auto value = services::read_ai_credit_json(answer_of(c.status, c.body), c.endpoint);
    // The equals sign keeps a returned value apart from an error, so one expected column serves
    // both.
    const std::string got = value.ok() ? "=" + json::write_compact(*value) : value.error();
    EXPECT_EQ(got, c.expected) << c.status << " " << c.body;
  }
}

TEST(AiCreditRules, TheSourceImageIsCheckedBeforeAnythingIsSent) {
  // The smallest allowed side and the largest in one picture; 63 and 2049 below are each one step
  // outside.
  const std::string good = png_of(64, 2048);
  std::string cut = png_of(64, 64);
  // A PNG's signature and header chunk take 33 bytes, so 40 leave the dimensions readable as 64 x
  // 64. The refusal therefore comes from the picture data that is cut off.
  cut.resize(40);
  // This picture has to encode to a text with padding, as otherwise there is nothing to strip and
  // the case would be a valid one.
  std::string unpadded = b64(png_of(64, 65));
  while (unpadded.back() == '=') unpadded.pop_back();
  // The same bytes with a spare bit of the last symbol set: decodable, but not the canonical form.
  std::string padded;
  // Grows the picture until its byte count is not a multiple of three, which is when base64 pads.
  for (std::uint32_t h = 66; !padded.ends_with('='); ++h) padded = b64(png_of(64, h));
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose = padded;
  // The last symbol before the padding carries bits that belong to no byte, zero in the canonical
  // form. Flipping the lowest sets one of them: QQ== becomes QR==, and both decode to the letter
  // A. A decoder that ignores these bits would let two texts stand for one picture.
  char& last = loose[loose.find_last_not_of('=')];
  last = kAlphabet[kAlphabet.find(last) ^ 1];
  // An empty source gets the same error as one that is too large. The long run of A has a length
  // that isn't a multiple of four, so it isn't valid base64 either; that it is reported as too
  // large shows that the length is checked before the decoding.
  const struct {
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {b64(good), nullptr},
      {"data:image/png;base64," + b64(good), nullptr},
      {"data:image/png;base64,", "AI_CREDITS_SOURCE_TOO_LARGE"},
      {"", "AI_CREDITS_SOURCE_TOO_LARGE"},
      {"data:image/jpeg;base64," + b64(good), "AI_CREDITS_INVALID_SOURCE"},
      {unpadded, "AI_CREDITS_INVALID_SOURCE"},
      {b64(good) + "\n", "AI_CREDITS_INVALID_SOURCE"},
      {b64(png_of(63, 64)), "AI_CREDITS_SOURCE_DIMENSIONS"},
      {b64(png_of(2049, 100)), "AI_CREDITS_SOURCE_DIMENSIONS"},
      {b64(cut), "AI_CREDITS_INVALID_SOURCE"},
      {b64("\xff\xd8\xff\xe0 not a png at all, just JPEG-ish bytes"), "AI_CREDITS_INVALID_SOURCE"},
      {std::string(27962029, 'A'), "AI_CREDITS_SOURCE_TOO_LARGE"},
      {loose, "AI_CREDITS_INVALID_SOURCE"},
  };
  for (const auto& c : cases) {
    auto png = services::decode_ai_source_png(c.text);
    if (!c.error) {
      ASSERT_TRUE(png.ok()) << png.error();
      // Both accepted rows hold the same picture, with and without the data prefix, so fixed
      // values can be compared.
      EXPECT_EQ(std::string(png->bytes.begin(), png->bytes.end()), good);
      EXPECT_EQ(png->width, 64u);
      EXPECT_EQ(png->height, 2048u);
    } else {
      // An unexpected success becomes the word accepted, to show in the failure message. The text
      // is cut to 40 characters there because one row is about 28 million long.
      EXPECT_EQ(png.ok() ? std::string("accepted") : png.error(), c.error) << c.text.substr(0, 40);
    }
  }
}

// Starts each test signed out with a fake of its own, so the wallet is back at 100 credits and no
// hosted session is cached. The helpers turn an answer into one string, with "error " in front of
// a failure, so that a test can compare either outcome in a single line.
class AiCredits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "this run has no Secret Service";
    ::setenv(std::string(services::kAccountServiceSetting).c_str(), fake.base_url().c_str(), 1);
    ASSERT_TRUE(services::delete_keychain_refresh_token(services::kAuthKeychainService).ok());
    if (auto path = services::auth_session_file_path(); path.ok()) fs::remove(*path);
  }
  void TearDown() override { ::unsetenv(std::string(services::kAccountServiceSetting).c_str()); }

  // A failed ASSERT leaves this helper, not the test that called it; the test then runs on without
  // a session.
  void sign_in() { ASSERT_EQ(testing::sign_in_with_fake(h).kind, Answer::Kind::Json); }

  // The command's answer: its JSON text, or its error text.
  std::string ai(const std::string& method, const std::string& path, const std::string& body = "null",
                 const std::string& account = "acct-1") {
    // The body goes in as raw JSON, so a text needs its own quotes; null stands for no body. The
    // account defaults to the one the fake signs in.
    auto a = h.call("ai_credit_request", "{\"method\":\"" + method + "\",\"path\":\"" + path + "\",\"body\":" + body +
                                             ",\"expectedAccountId\":\"" + account + "\"}");
    if (a->kind != Answer::Kind::Json) return "error " + a->text;
    auto value = json::parse(a->text);  // compared in one form: compact, keys in order
    return value.ok() ? json::write_compact(*value) : "unreadable " + a->text;
  }

  // Unlike ai(), this returns the answer's text untouched, for tests that check the order of its
  // keys.
  std::string call(const std::string& command, const std::string& args) {
    auto a = h.call(command, args);
    return a->kind == Answer::Kind::Json ? a->text : "error " + a->text;
  }

  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    // Held in a named value because the loop walks the array inside it; a temporary could be gone
    // before the first step.
    const json::Value all = fake.requests();
    for (const auto& r : *all.as_array()) n += *r.find("path")->as_string() == path;
    return n;
  }

  // At least one request must have been recorded: back() on an empty array is undefined.
  json::Value last_request() { return fake.requests().as_array()->back(); }

  testing::FakeServices fake;
  testing::Harness h;
};

// The balance is followed through each step: 100, a quote for 30 that takes nothing, a job for 30
// that leaves 70, a job for 71 that is refused, and a purchase of 500 that makes 570.
TEST_F(AiCredits, GenerationSpendsCreditsAndAPurchaseAddsThemThroughOneCachedSession) {
  sign_in();
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), R"({"balance":100,"currency":"credits"})");
  auto quote = json::parse(ai("POST", "/v1/ai/quotes", R"({"model":"image-1","credits":30})"));
  ASSERT_TRUE(quote.ok());
  EXPECT_NE(quote->find("quoteId"), nullptr);
  ASSERT_TRUE(quote.ok());
  EXPECT_EQ(*quote->find("credits")->as_u64(), 30u);
  auto job = json::parse(ai("POST", "/v1/ai/jobs", R"({"model":"image-1","credits":30})"));
  ASSERT_TRUE(job.ok()) << ai("GET", "/v1/ai/wallet");
  EXPECT_EQ(*job->find("status")->as_string(), "succeeded");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), R"({"balance":70,"currency":"credits"})");
  // One credit more than the 70 that are left, to catch a comparison that is off by one.
  EXPECT_EQ(ai("POST", "/v1/ai/jobs", R"({"credits":71})"), "error AI_CREDITS_INSUFFICIENT_CREDITS");

  auto checkout = json::parse(ai("POST", "/v1/ai/billing/checkouts", R"({"credits":500})"));
  ASSERT_TRUE(checkout.ok());
  const std::string id = *checkout->find("checkoutId")->as_string();
  // The fake settles the checkout on this first read and then forgets it, so the second read finds
  // nothing. The balance of 570 afterwards shows that the credits were added once.
  EXPECT_EQ(ai("GET", "/v1/ai/billing/checkouts/" + id), R"({"credits":500,"status":"paid"})");
  EXPECT_EQ(ai("GET", "/v1/ai/billing/checkouts/" + id), "error AI_CREDITS_NOT_FOUND");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), R"({"balance":570,"currency":"credits"})");
  // Only what moved credits is listed, oldest first: neither the quote nor the refused job has an
  // entry.
  EXPECT_EQ(ai("GET", "/v1/ai/ledger"), R"({"entries":[{"credits":-30,"jobId":")" + *job->find("jobId")->as_string() +
                                            R"(","kind":"spend"},{"credits":500,"kind":"purchase"}]})");

  // One exchange served every call; each carried the bearer token and no refresh token.
  EXPECT_EQ(requests_to("/desktop/auth/ai-session"), 1u);
  // The last request recorded is the ledger read just above. It stands for the calls that reuse
  // the cached session.
  const auto wallet = last_request();
  EXPECT_TRUE(wallet.find("headers")->find("authorization")->as_string()->starts_with("Bearer access-"));
  EXPECT_EQ(wallet.find("body")->as_string()->find("refresh"), std::string::npos);
}

// The refusals come in a fixed order. Signed out, a forbidden method and an oversized body still
// get their own errors and not AUTH_REQUIRED, so these two checks run before the session is looked
// up.
TEST_F(AiCredits, RefusedCallsSendNothingAndTheAccountMustMatch) {
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_AUTH_REQUIRED");  // not signed in
  EXPECT_EQ(ai("PUT", "/v1/ai/wallet"), "error AI_CREDITS_REQUEST_NOT_ALLOWED");
  const std::string fits = "\"" + std::string(65534, 'x') + "\"";  // 65,536 bytes as JSON text
  // With its two quotes this body is 65,537 bytes, one over the limit; the one in fits is exactly
  // at it and is sent below.
  EXPECT_EQ(ai("POST", "/v1/ai/quotes", "\"" + std::string(65535, 'x') + "\""), "error AI_CREDITS_REQUEST_TOO_LARGE");
  EXPECT_EQ(fake.requests().as_array()->size(), 0u);

  sign_in();
  // Only the start is compared, as the quote id that follows isn't known beforehand.
  EXPECT_EQ(ai("POST", "/v1/ai/quotes", fits).substr(0, 12), R"({"credits":1)");
  EXPECT_EQ(last_request().find("body")->as_string()->size(), 65536u);
  EXPECT_EQ(ai("GET", "/v1/ai/wallet", "{}").substr(0, 11), R"({"balance":)");
  EXPECT_EQ(*last_request().find("body")->as_string(), "{}");  // a body with GET goes as JSON
  EXPECT_EQ(ai("GET", "/v1/ai/wallet", "null", "acct-2"), "error AI_CREDITS_ACCOUNT_CHANGED");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet", "null", ""), "error AI_CREDITS_ACCOUNT_CHANGED");
  // The one request is the GET with a body. Neither account mismatch, the empty id included,
  // reached the wallet.
  EXPECT_EQ(requests_to("/v1/ai/wallet"), 1u);

  // Loopback http serves the access token's calls, but the exchange that sends the refresh
  // token goes over https only.
  const std::size_t sent = fake.requests().as_array()->size();
  ::setenv(std::string(services::kAccountServiceSetting).c_str(),
           ("http://127.0.0.1:" + std::to_string(fake.port())).c_str(), 1);
  // Dropping the cached session forces a new exchange. With it still in place the wallet call
  // could go out over loopback http and the rule wouldn't be tested. The lock is held for this
  // statement only, so the call below can take it.
  h.app.state().get<AiCreditSession>().hosted_session.lock_ignoring_poison()->reset();
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_ENDPOINT");
  ::setenv(std::string(services::kAccountServiceSetting).c_str(), fake.base_url().c_str(), 1);
  EXPECT_EQ(fake.requests().as_array()->size(), sent);
}

TEST_F(AiCredits, TheSessionAnswerIsReadStrictlyAndAnExpiringOneIsNotReused) {
  sign_in();
  // The expiry is spliced in as raw JSON, so a test can give it the wrong type as well as the
  // wrong time.
  const auto session = [&](const std::string& expires) {
    fake.answer("/desktop/auth/ai-session", 200,
                R"({"accountId":"acct-1","accessToken":"access-0-fake-secret-x","expiresAt":)" + expires + "}");
  };
  const std::string now = std::to_string(now_seconds());
  // The expiry must be a JSON integer: the same moment written with a fraction or as a string
  // makes the whole answer invalid. Written properly, it is understood and found to have passed,
  // which is a different error.
  session(now + ".0");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_INVALID_RESPONSE");
  session("\"" + now + "\"");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_INVALID_RESPONSE");
  session(now);
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_AUTH_REQUIRED");
  // Valid and fresh, but for another account than the one signed in, so the token in it must not
  // be used.
  fake.answer("/desktop/auth/ai-session", 200,
              R"({"accountId":"acct-2","accessToken":"access-0-fake-secret-x","expiresAt":)" +
                  std::to_string(now_seconds() + 3600) + "}");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_ACCOUNT_CHANGED");
  // Thirty seconds of life left is too little: the next call exchanges again.
  session(std::to_string(now_seconds() + 30));
  EXPECT_EQ(ai("GET", "/v1/ai/wallet").substr(0, 11), R"({"balance":)");
  // Counted after the exchange that the short-lived session needed, so the rise by one belongs to
  // the next call alone.
  const std::size_t before = requests_to("/desktop/auth/ai-session");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet").substr(0, 11), R"({"balance":)");
  EXPECT_EQ(requests_to("/desktop/auth/ai-session"), before + 1);
}

TEST_F(AiCredits, CallsStartedTogetherShareOneSessionExchange) {
  sign_in();
  // The slow answer keeps the first exchange under way while the second call arrives. With a quick
  // one, the second might just find a finished session in the cache, and sharing an exchange in
  // progress would go untested.
  fake.answer("/desktop/auth/ai-session", 200,
              R"({"accountId":"acct-1","accessToken":"access-9-fake-secret-slow","expiresAt":)" +
                  std::to_string(now_seconds() + 3600) + "}",
              0.4);
  // Each thread writes its own string and both are read after the joins, so they need no lock.
  std::string first, second;
  std::thread a([&] { first = ai("GET", "/v1/ai/wallet"); });
  std::thread b([&] { second = ai("GET", "/v1/ai/ledger"); });
  a.join();
  b.join();
  EXPECT_EQ(first, R"({"balance":100,"currency":"credits"})");
  EXPECT_EQ(second, R"({"entries":[]})");
  EXPECT_EQ(requests_to("/desktop/auth/ai-session"), 1u);
}

TEST_F(AiCredits, UnauthorisedRateLimitedRedirectedAndOversizedAnswers) {
  sign_in();
  ASSERT_EQ(ai("GET", "/v1/ai/wallet").substr(0, 11), R"({"balance":)");
  // The refusal is served once. The failing call isn't repeated by itself; the next call exchanges
  // the refresh token for a new session and succeeds, which makes two exchanges in all.
  fake.answer("/v1/ai/wallet", 401, "");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_AUTH_REQUIRED");
  EXPECT_EQ(ai("GET", "/v1/ai/wallet").substr(0, 11), R"({"balance":)");
  EXPECT_EQ(requests_to("/desktop/auth/ai-session"), 2u);  // the 401 dropped the cached session

  fake.answer("/v1/ai/jobs", 429, "");
  EXPECT_EQ(ai("POST", "/v1/ai/jobs", "{}"), "error AI_CREDITS_RATE_LIMITED");
  // The service's own code is kept, with the prefix in front, where the empty answer before it
  // fell back to the status.
  fake.answer("/v1/ai/jobs", 429, R"({"error":"AI_RATE_LIMITED"})");
  EXPECT_EQ(ai("POST", "/v1/ai/jobs", "{}"), "error AI_CREDITS_AI_RATE_LIMITED");
  // A redirect is reported as a failure and not followed, so the bearer token never travels to an
  // address the service names. The count for /elsewhere proves it.
  fake.answer_raw("/v1/ai/wallet", 302, "", {{"Location", json::Value(fake.base_url() + "/elsewhere")}});
  EXPECT_EQ(ai("GET", "/v1/ai/wallet"), "error AI_CREDITS_REQUEST_FAILED");
  EXPECT_EQ(requests_to("/elsewhere"), 0u);

  // With its quotes the text is exactly 2 MiB, the largest answer accepted. The extra space
  // further down means nothing in JSON but still tips it over: the limit is on the bytes received.
  const std::string two_mib = "\"" + std::string(2 * 1024 * 1024 - 2, 'x') + "\"";
  fake.answer("/v1/ai/catalog", 200, two_mib);
  EXPECT_EQ(ai("GET", "/v1/ai/catalog").size(), two_mib.size());
  fake.answer("/v1/ai/catalog", 200, two_mib + " ");
  EXPECT_EQ(ai("GET", "/v1/ai/catalog"), "error AI_CREDITS_RESPONSE_TOO_LARGE");
}

// The picture arrives as base64 in JSON and leaves as raw PNG bytes. The answer then has to agree
// with what was sent, so a mix-up at the service can't hand back the id of another picture.
TEST_F(AiCredits, ASourceIsUploadedAsItsOwnBytesAndTheAnswerIsCheckedAgainstThem) {
  sign_in();
  const std::string png = png_of(64, 80);
  const std::string text = call("ai_credit_upload_source", "{\"imageB64\":\"data:image/png;base64," + b64(png) +
                                                               "\",\"expectedAccountId\":\"acct-1\"}");
  auto uploaded = json::parse(text);
  ASSERT_TRUE(uploaded.ok()) << text;
  // The keys in the record's own order.
  EXPECT_TRUE(text.starts_with(R"({"inputAssetId":"src_)")) << text;
  EXPECT_NE(text.find(R"(","width":64,"height":80,"mimeType":"image/png","expiresAt":)"), std::string::npos) << text;
  EXPECT_EQ(uploaded->as_object()->size(), 5u);
  EXPECT_EQ(*uploaded->find("width")->as_u64(), 64u);
  EXPECT_EQ(*uploaded->find("height")->as_u64(), 80u);
  EXPECT_EQ(*uploaded->find("mimeType")->as_string(), "image/png");
  const auto sent = last_request();
  EXPECT_EQ(*sent.find("headers")->find("content-type")->as_string(), "image/png");
  // The digest of the received body equals that of the PNG itself, which rules out base64 or a
  // JSON wrapper on the wire.
  EXPECT_EQ(*sent.find("bodySha256")->as_string(),
            sha256_hex({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}));

  // Ten minutes ahead, so that a bad answer is refused for its intended fault and not for having
  // expired.
  const std::string later = std::to_string(now_seconds() + 600);
  // One fault each: a width that differs from the upload, another type, an expiry long past, an id
  // with a slash, and no id.
  const std::string bad_answers[] = {
      R"({"inputAssetId":"src_1","width":65,"height":80,"mimeType":"image/png","expiresAt":)" + later + "}",
      R"({"inputAssetId":"src_1","width":64,"height":80,"mimeType":"image/webp","expiresAt":)" + later + "}",
      R"({"inputAssetId":"src_1","width":64,"height":80,"mimeType":"image/png","expiresAt":1})",
      R"({"inputAssetId":"src/1","width":64,"height":80,"mimeType":"image/png","expiresAt":)" + later + "}",
      R"({"width":64,"height":80,"mimeType":"image/png","expiresAt":)" + later + "}",
  };
  for (const auto& answer : bad_answers) {
    fake.answer("/v1/ai/sources", 201, answer);
    // This time the picture goes without the data prefix, which is accepted too, so the error
    // stems from the answer.
    EXPECT_EQ(call("ai_credit_upload_source", "{\"imageB64\":\"" + b64(png) + "\",\"expectedAccountId\":\"acct-1\"}"),
              "error AI_CREDITS_INVALID_RESPONSE")
        << answer;
  }
}

// The declared type decides whether the download is accepted and which extension it gets; the
// bytes decide what the image really is. The asset id is the SHA-256 of the content, so it doesn't
// depend on the service's id.
TEST_F(AiCredits, AGeneratedImageIsImportedByItsBytesUnderItsTypesName) {
  sign_in();
  const auto import = [&](const std::string& id) {
    return call("ai_credit_import_asset", "{\"assetId\":\"" + id + "\",\"expectedAccountId\":\"acct-1\"}");
  };
  const std::string png = png_of(17, 9);
  // The parameter after the semicolon is ignored when the type is compared.
  fake.answer_raw("/v1/ai/assets/img_1/content", 200, png, {{"Content-Type", json::Value("image/png; q=1")}});
  auto meta = json::parse(import("img_1"));
  ASSERT_TRUE(meta.ok()) << import("img_1");
  EXPECT_EQ(*meta->find("filename")->as_string(), "quorvane-ai-img_1.png");
  EXPECT_EQ(*meta->find("width")->as_u64(), 17u);
  const std::string asset_id = *meta->find("assetId")->as_string();
  EXPECT_EQ(asset_id, "asset-sha256-" + sha256_hex({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}));

  // The process id in the name keeps runs that share the temporary folder apart.
  const fs::path jpg = fs::temp_directory_path() / ("qv-ai-" + std::to_string(::getpid()) + ".jpg");
  testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=17x9", "-frames:v", "1", jpg.string()});
  // JPEG bytes declared as PNG: the import goes through, recorded as image/jpeg, while the file
  // name keeps the .png of the declared type.
  fake.answer_raw("/v1/ai/assets/img_2/content", 200, file_text(jpg), {{"Content-Type", json::Value("image/png")}});
  fs::remove(jpg);
  auto jpeg = json::parse(import("img_2"));
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(*jpeg->find("mime")->as_string(), "image/jpeg");
  EXPECT_EQ(*jpeg->find("filename")->as_string(), "quorvane-ai-img_2.png");

  // The type is compared in lower case as written, GIF isn't on the list, and a null type counts
  // as unsupported rather than being guessed from the bytes.
  for (json::Value type : {json::Value("IMAGE/PNG"), json::Value("image/gif"), json::Value(nullptr)}) {
    fake.answer_raw("/v1/ai/assets/img_3/content", 200, png, {{"Content-Type", type}});
    EXPECT_EQ(import("img_3"), "error AI_CREDITS_UNSUPPORTED_ASSET") << json::write_compact(type);
  }
  fake.answer("/v1/ai/assets/img_4/content", 410, R"({"error":"ASSET_EXPIRED"})");
  EXPECT_EQ(import("img_4"), "error AI_CREDITS_ASSET_EXPIRED");
  EXPECT_EQ(import("img_5"), "error AI_CREDITS_NOT_FOUND");  // the fake's plain 404
  // One byte over 20 MiB. The size is reported before anyone notices that the content isn't a
  // picture.
  fake.answer_raw("/v1/ai/assets/img_6/content", 200, std::string(20 * 1024 * 1024 + 1, 'x'),
                  {{"Content-Type", json::Value("image/png")}});
  EXPECT_EQ(import("img_6"), "error AI_CREDITS_RESPONSE_TOO_LARGE");
  // An allowed type gets this as far as the image reader, whose own message comes through without
  // the AI_CREDITS prefix.
  fake.answer_raw("/v1/ai/assets/img_7/content", 200, "not an image", {{"Content-Type", json::Value("image/webp")}});
  EXPECT_EQ(import("img_7"), "error Unrecognised image format");
  const std::size_t sent = fake.requests().as_array()->size();
  // The id becomes part of the request path and the file name, so it is held to the proxy's rule
  // for ids, 128 characters at most, before anything is sent.
  for (const char* id : {"a.b", "a/b", "", "%2e"}) EXPECT_EQ(import(id), "error AI_CREDITS_INVALID_ASSET") << id;
  EXPECT_EQ(import(std::string(129, 'a')), "error AI_CREDITS_INVALID_ASSET");
  EXPECT_EQ(fake.requests().as_array()->size(), sent);
}

TEST_F(AiCredits, AGeneratedVideoIsStoredPrivatelyAndRegistered) {
  // A temporary folder of this run's own (inside its home, removed with it).
  const fs::path tmp = fs::path(std::getenv("HOME")) / "tmp";
  fs::create_directories(tmp);
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  // Afterwards the pointer only tells whether the variable was set.
  const std::string saved = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // Puts the variable back in its destructor, so it is restored even when a failed ASSERT returns
  // early.
  struct Restore {
    const char* had;
    std::string value;
    ~Restore() { had ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{old_tmp, saved};
  sign_in();
  const auto import = [&](const std::string& id) {
    return call("ai_credit_import_video", "{\"assetId\":\"" + id + "\",\"expectedAccountId\":\"acct-1\"}");
  };
  // Made in the test's own folder, since temp_directory_path reads the TMPDIR set above.
  const fs::path clip = fs::temp_directory_path() / ("qv-ai-" + std::to_string(::getpid()) + ".mp4");
  testing::ffmpeg(
      {"-f", "lavfi", "-i", "color=c=blue:s=64x48:r=10", "-frames:v", "10", "-pix_fmt", "yuv420p", clip.string()});
  const std::string mp4 = file_text(clip);
  fs::remove(clip);
  fake.answer_raw("/v1/ai/assets/vid_1/content", 200, mp4, {{"Content-Type", json::Value("video/mp4; codecs=avc1")}});
  auto video = json::parse(import("vid_1"));
  ASSERT_TRUE(video.ok()) << import("vid_1");
  const std::string digest = sha256_hex({reinterpret_cast<const std::uint8_t*>(mp4.data()), mp4.size()});
  // The name carries the first 16 hex digits of the content's digest, so different bytes under one
  // id get different files.
  EXPECT_EQ(*video->find("filename")->as_string(), "quorvane-ai-vid_1-" + digest.substr(0, 16) + ".mp4");
  EXPECT_EQ(*video->find("width")->as_u64(), 64u);
  EXPECT_EQ(*video->find("frameCount")->as_u64(), 10u);
  EXPECT_EQ(*video->find("byteLen")->as_u64(), mp4.size());
  const fs::path stored = *video->find("videoPath")->as_string();
  EXPECT_EQ(stored.parent_path().filename(), "quorvane-generated-video");
  EXPECT_EQ(file_text(stored), mp4);
  struct stat folder {
  }, file{};
  ASSERT_EQ(::stat(stored.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(stored.c_str(), &file), 0);
  // Only the owner may open the folder or read the file, which matters because temporary folders
  // are often shared.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  // The length is given because the text starts with zero bytes, at which a plain conversion would
  // stop. It makes the shortest acceptable opening: a four-byte size of 12, ftyp and a four-byte
  // brand.
  const std::string twelve = std::string("\0\0\0\x0c", 4) + "ftypmp42";
  const struct {
    std::string body;
    const char* type;
    const char* error;
  } refused[] = {
      {mp4, "video/webm", "AI_CREDITS_UNSUPPORTED_ASSET"},
      {mp4, "VIDEO/MP4", "AI_CREDITS_UNSUPPORTED_ASSET"},
      {twelve.substr(0, 11), "video/mp4", "AI_CREDITS_INVALID_ASSET"},
      {std::string("\0\0\0\x0cmoovmp42", 12), "video/mp4", "AI_CREDITS_INVALID_ASSET"},
      {twelve, "video/mp4", "AI_CREDITS_ASSET_IMPORT"},
  };
  for (const auto& r : refused) {
    fake.answer_raw("/v1/ai/assets/vid_2/content", 200, r.body, {{"Content-Type", json::Value(r.type)}});
    EXPECT_EQ(import("vid_2"), std::string("error ") + r.error) << r.type;
  }
  // An id with dots and a slash could otherwise lead the stored file out of its folder.
  EXPECT_EQ(import("../vid"), "error AI_CREDITS_INVALID_ASSET");

  // Another user's folder, or a link in its place, is never written into.
  fs::remove_all(stored.parent_path());
  // The link points to a folder this user may write to, so permissions can't be the reason for the
  // refusal: it has to come from recognising the link.
  fs::create_directory_symlink(tmp, stored.parent_path());
  // The same id and bytes as before give the same file name, which is the name looked for behind
  // the link below.
  fake.answer_raw("/v1/ai/assets/vid_1/content", 200, mp4, {{"Content-Type", json::Value("video/mp4")}});
  EXPECT_EQ(import("vid_1"), "error AI_CREDITS_ASSET_IMPORT");
  EXPECT_FALSE(fs::exists(tmp / stored.filename()));
}

}  // namespace
}  // namespace qv
