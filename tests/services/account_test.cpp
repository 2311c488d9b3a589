// Sign-in against the fake account service, with the token in the session's own keyring
// (run_in_private_session.sh) and inspected with secret-tool as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/support.hpp"
#include "fake_services.hpp"
#include "fake_sign_in.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "services/account_signin.hpp"
#include "services/account_store.hpp"
#include "services/keychain.hpp"
#include "state/service_state.hpp"
#include "utils/process.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// What `secret-tool lookup` finds for the sign-in item; empty when there is none.
std::string keyring_token() {
  std::string out;
  // A separate process reads the keyring, so the check doesn't lean on the code under test. Its
  // error output is dropped, and a popen that fails gives the same empty text as a missing item.
  FILE* p = ::popen("secret-tool lookup service quorvane.auth account refresh_token 2>/dev/null", "r");
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

// A file that can't be opened reads as empty text, so a test that looks for something absent
// should also look for something present.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Logs go to the run's own state folder, which run_in_private_session.sh searches for tokens.
class LoggingToFiles : public ::testing::Environment {
 public:
  void SetUp() override { log::init_logging(); }
};
// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it.
const auto* const logging_to_files = ::testing::AddGlobalTestEnvironment(new LoggingToFiles);

fs::path session_file() { return fs::path(*app_data_dir(kAppIdentifier)) / "auth_session.json"; }

// Each test starts signed out: a fake service of its own, no token in the keyring and no session
// file. The keyring and the file outlive a test, so SetUp has to clear them; the fake and the
// harness are members and start anew.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "this run has no Secret Service";
    ::setenv(std::string(services::kAccountServiceSetting).c_str(), fake.base_url().c_str(), 1);
    ASSERT_TRUE(services::delete_keychain_refresh_token(services::kAuthKeychainService).ok());
    std::error_code ec;
    fs::remove(session_file(), ec);
  }
  // The address belongs to this test's fake, which is about to go; a later test must not inherit
  // it.
  void TearDown() override { ::unsetenv(std::string(services::kAccountServiceSetting).c_str()); }

  // Start and complete with a callback the fake accepts; the answer of complete.
  Answer sign_in() { return testing::sign_in_with_fake(h); }

  // Declared before the harness so that it is destroyed after it: the service is still there while
  // the application shuts down.
  testing::FakeServices fake;
  testing::Harness h;
};

// Follows one token through its life: created by complete, replaced by refresh, removed by
// sign-out. The keyring is read from outside after each of these steps.
TEST_F(SignIn, StartCompleteRefreshAndSignOutKeepTheTokenInTheKeyringOnly) {
  auto start = h.call("start_auth_sign_in");
  ASSERT_EQ(start->kind, Answer::Kind::Json) << start->text;
  auto reply = json::parse(start->text);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->find("authUrl")->as_string()->starts_with("https://"));
  auto sent = fake.requests();
  // A reference into sent, which therefore has to stay a named copy of the recorded requests.
  const auto& body = *sent.as_array()->back().find("body")->as_string();
  // The body's members in their order, with a fresh lower-case UUID as the state.
  const std::string state = *reply->find("state")->as_string();
  EXPECT_EQ(body, "{\"app\":\"quorvane\",\"client\":\"desktop\",\"state\":\"" + state +
                      "\",\"callbackScheme\":\"quorvane\"}");
  // A UUID's text is 32 hex digits and 4 hyphens. The second start below must not give the same
  // state again.
  EXPECT_EQ(state.size(), 36u);
  EXPECT_NE(*json::parse(h.call("start_auth_sign_in")->text)->find("state")->as_string(), state);

  auto complete = sign_in();
  ASSERT_EQ(complete.kind, Answer::Kind::Json) << complete.text;
  EXPECT_EQ(complete.text,
            "{\"session\":{\"account\":{\"id\":\"acct-1\",\"email\":\"ada@example.test\",\"displayName\":\"Ada\","
            "\"avatarUrl\":null},\"signedInAt\":\"2026-01-01T00:00:00Z\"}}");
  const std::string first = keyring_token();
  EXPECT_NE(first.find("fake-secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
  // The mask leaves the permission bits without the file type: the owner may read and write,
  // nobody else anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string file = read_text(session_file());
  // The key itself must be missing, not just its value; updatedAt shows that the file was really
  // written and read.
  EXPECT_EQ(file.find("refreshToken"), std::string::npos) << file;
  EXPECT_NE(file.find("\"updatedAt\": \""), std::string::npos) << file;

  auto refreshed = h.call("refresh_auth_session");
  ASSERT_EQ(refreshed->kind, Answer::Kind::Json) << refreshed->text;
  EXPECT_NE(keyring_token(), first);  // the service handed out a new token and the old one is gone

  auto out = h.call("sign_out_auth_session");
  ASSERT_EQ(out->kind, Answer::Kind::Json) << out->text;
  EXPECT_EQ(out->text, "null");
  EXPECT_EQ(keyring_token(), "");
  // Copied out, as the array it comes from is a temporary that ends with this statement.
  auto last = fake.requests().as_array()->back();
  EXPECT_EQ(*last.find("path")->as_string(), "/desktop/auth/sign-out");
  // The credentials travel in the body only, never as a header.
  EXPECT_EQ(last.find("headers")->find("authorization"), nullptr);
}

// The order matters: the first refresh needs an empty store, the failed completion must leave it
// empty, and the last two refreshes need the token that the good sign-in saves. A canned answer
// serves one request, after which the fake behaves normally again.
TEST_F(SignIn, ServiceRefusalsGiveTheirTextsAndKeepOrClearTheStoreAsTheyShould) {
  auto wrong = h.call("complete_auth_callback", "{\"flowId\":\"f\",\"state\":\"s\",\"callback\":\"quorvane://auth/callback?code=bad\"}");
  EXPECT_EQ(wrong->text, "AUTH_INVALID_CODE:401 Unauthorized");
  EXPECT_EQ(h.call("refresh_auth_session")->text, "AUTH_SIGNED_OUT:No saved account session. Sign in from Settings.");

  // A well-formed session with no refresh token. It can't be kept alive later, so the sign-in as a
  // whole fails and nothing is stored.
  fake.answer("/desktop/auth/complete", 200, "{\"session\":{\"account\":{\"id\":\"a\",\"email\":\"e\",\"displayName\":\"d\"},\"signedInAt\":\"t\"}}");
  auto no_token = sign_in();
  EXPECT_TRUE(no_token.text.starts_with("AUTH_BACKEND:Invalid auth response: ")) << no_token.text;
  EXPECT_EQ(keyring_token(), "");

  ASSERT_EQ(sign_in().kind, Answer::Kind::Json);
  const std::string saved = keyring_token();
  // A server error says nothing about the token, so it stays. The body reaches the error text
  // trimmed: "\noops " becomes "oops".
  fake.answer("/desktop/auth/refresh", 500, "\noops ");
  EXPECT_EQ(h.call("refresh_auth_session")->text, "AUTH_BACKEND:500 Internal Server Error: oops");
  EXPECT_EQ(keyring_token(), saved);
  // A 401 does condemn the token, so it is removed and the user has to sign in again. With an
  // empty body the text ends after the status.
  fake.answer("/desktop/auth/refresh", 401, "");
  EXPECT_EQ(h.call("refresh_auth_session")->text, "AUTH_REFRESH_REJECTED:401 Unauthorized");
  EXPECT_EQ(keyring_token(), "");

  // A long answer is cut in the error text.
  fake.answer("/desktop/auth/start", 503, std::string(10000, 'x'));
  EXPECT_LT(h.call("start_auth_sign_in")->text.size(), 2200u);
  fake.answer("/desktop/auth/start", 403, "");
  EXPECT_EQ(h.call("start_auth_sign_in")->text, "AUTH_FORBIDDEN:403 Forbidden");
}

// Blank text and bare slashes count as no address at all. The scheme is compared case by case, so
// HTTPS in capitals is refused, and plain http is refused here even on loopback.
TEST_F(SignIn, TheBaseAddressMustBeHttpsBeforeAnythingIsSent) {
  struct Case {
    const char* base;
    const char* error;
  } cases[] = {
      {"   ", "AUTH_UNCONFIGURED:Set QUORVANE_ACCOUNT_SERVICE_URL to enable sign in."},
      {"///", "AUTH_UNCONFIGURED:Set QUORVANE_ACCOUNT_SERVICE_URL to enable sign in."},
      {"http://127.0.0.1:1", "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev)."},
      {"HTTPS://127.0.0.1:1", "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev)."},
  };
  const auto before = fake.requests().as_array()->size();
  for (const auto& c : cases) {
    ::setenv(std::string(services::kAccountServiceSetting).c_str(), c.base, 1);
    EXPECT_EQ(h.call("start_auth_sign_in")->text, c.error) << c.base;
    EXPECT_EQ(h.call("complete_auth_callback", "{\"flowId\":\"f\",\"state\":\"s\",\"callback\":\"c\"}")->text, c.error);
    // Nothing is saved here, and signing out still succeeds with an address that the other two
    // commands refuse.
    EXPECT_EQ(h.call("sign_out_auth_session")->text, "null");
  }
  EXPECT_EQ(fake.requests().as_array()->size(), before);
  // Trailing slashes go: exactly one before the path.
  ::setenv(std::string(services::kAccountServiceSetting).c_str(), (fake.base_url() + "//").c_str(), 1);
  ASSERT_EQ(h.call("start_auth_sign_in")->kind, Answer::Kind::Json);
  EXPECT_EQ(*fake.requests().as_array()->back().find("path")->as_string(), "/desktop/auth/start");
}

TEST_F(SignIn, ATokenLeftInTheSessionFileMovesIntoTheKeyringOnFirstRead) {
  fs::create_directories(session_file().parent_path());
  // The stream is a temporary, so the file is flushed and closed before the load below reads it.
  std::ofstream(session_file()) << "{\"version\":1,\"refreshToken\":\"old-fake-secret\",\"updatedAt\":null}";
  auto loaded = services::load_refresh_token();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, std::optional<std::string>("old-fake-secret"));
  EXPECT_EQ(keyring_token(), "old-fake-secret");
  const std::string file = read_text(session_file());
  EXPECT_EQ(file.find("refreshToken"), std::string::npos) << file;
  // The version survives, now with a space after the colon: the file was rewritten without the
  // token, not deleted.
  EXPECT_NE(file.find("\"version\": 1"), std::string::npos) << file;
  // With the token still in the keyring, the load below would find it there and the damaged file
  // would prove nothing.
  ASSERT_TRUE(services::delete_keychain_refresh_token(services::kAuthKeychainService).ok());
  // A damaged file reads as signed out and is left alone.
  std::ofstream(session_file()) << "{\"refreshToken\":";
  // The outer result is a success holding no token; dereferencing it relies on the damage not
  // being reported as an error.
  EXPECT_EQ(*services::load_refresh_token(), std::nullopt);
  EXPECT_EQ(read_text(session_file()), "{\"refreshToken\":");
}

// Run alone with no session bus (see CMakeLists.txt): the token is refused storage.
TEST(SignInWithoutSecretService, TheTokenIsRefusedRatherThanWrittenToAFile) {
  // The opposite of the fixture's condition, which is why this test builds its own fake and
  // harness rather than using SignIn.
  if (!std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "runs only without a Secret Service";
  testing::FakeServices fake;
  testing::Harness h;
  ::setenv(std::string(services::kAccountServiceSetting).c_str(), fake.base_url().c_str(), 1);
  // The fake accepts code=good, so the exchange itself succeeds and the failure comes from storing
  // the token.
  auto answer = h.call("complete_auth_callback",
                       "{\"flowId\":\"f\",\"state\":\"s\",\"callback\":\"quorvane://auth/callback?code=good\"}");
  EXPECT_TRUE(answer->text.starts_with("AUTH_STORAGE:Couldn't open auth secret entry: ")) << answer->text;
  EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace qv
