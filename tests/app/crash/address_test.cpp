/*
 * Checks how a reporting address is parsed and which address applies in the end. Two tables feed
 * parse_reporting_address with texts it must split into key, host and project id, or refuse with
 * one exact message. A third drives resolve_reporting_address, which weighs consent, the
 * SENTRY_DSN variable and a default, and explains a refused value on stderr. Each loop adds the
 * row's text or name to its main checks, so a failure points at its row.
 */
#include <gtest/gtest.h>

#include "app/crash_reporting_address.hpp"
#include "logging/scoped_env.hpp"

namespace qv {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
const std::string kValid = std::string("https://") + kKey + "@o42.ingest.example.com/4507";

TEST(ReportingAddress, ParsesThePublishedForm) {
  struct Case {
    std::string text, host, project, url;
  };
  const Case cases[] = {
      {kValid, "o42.ingest.example.com", "4507", "https://o42.ingest.example.com/api/4507/envelope/"},
      {std::string("https://") + kKey + "@127.0.0.1:8443/7", "127.0.0.1:8443", "7",
       "https://127.0.0.1:8443/api/7/envelope/"},
      {std::string("https://") + kKey + "@[::1]:9/1", "[::1]:9", "1", "https://[::1]:9/api/1/envelope/"},
  };
  for (const auto& c : cases) {
    auto a = parse_reporting_address(c.text);
    ASSERT_TRUE(a.ok()) << c.text << ": " << a.error();
    EXPECT_EQ(a->public_key, kKey);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->project_id, c.project);
    EXPECT_EQ(a->envelope_url(), c.url);
    EXPECT_EQ(a->text(), c.text);
  }
}

TEST(ReportingAddress, SaysWhatIsWrong) {
  const std::string k = kKey;
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"http://" + k + "@h/1", "the address must begin with https://"},
      {"sentry", "the address must begin with https://"},
      {"https://h/1", "the address names no public key before the host"},
      {"https://@h/1", "the address names no public key before the host"},
      {"https://0123456789ABCDEF0123456789abcdef@h/1", "the public key must be 32 lowercase hexadecimal digits"},
      {"https://0123456789abcdef@h/1", "the public key must be 32 lowercase hexadecimal digits"},
      {"https://" + k + ":secret@h/1", "the public key must be 32 lowercase hexadecimal digits"},
      {"https://" + k + "@/1", "the address names no host"},
      {"https://" + k + "@bad_host/1", "the host is not valid"},
      {"https://" + k + "@h:/1", "the port is not valid"},
      {"https://" + k + "@h:99999/1", "the port is not valid"},
      {"https://" + k + "@h:0/1", "the port is not valid"},
      {"https://" + k + "@h", "the address names no project id"},
      {"https://" + k + "@h/", "the address names no project id"},
      {"https://" + k + "@h/abc", "the project id must be a number"},
      {"https://" + k + "@h/1/", "the project id must be a number"},
      {"https://" + k + "@h/1?x=1", "the project id must be a number"},
      {"https://" + k + "@h/prefix/1", "the project id must be a number"},
  };
  for (const auto& c : cases) {
    auto a = parse_reporting_address(c.text);
    ASSERT_FALSE(a.ok()) << c.text;
    EXPECT_EQ(a.error(), c.error) << c.text;
  }
}

struct ResolveCase {
  const char* name;
  bool consent;
  // std::nullopt stands for an unset variable, which lets the fallback apply. A blank string is a
  // set variable and does not.
  std::optional<std::string> variable;
  std::string fallback;
  std::optional<std::string> address;  // the address text, or none
  std::string stderr_text;
};

TEST(ReportingAddress, ResolvesOnlyWithConsentAndSaysWhyNot) {
  const std::string other = std::string("https://") + kKey + "@other.example.com/9";
  // Once consent is given, a variable that is set decides alone: the blank, invalid and non-UTF-8
  // rows yield no address although their fallback is valid.
  const ResolveCase cases[] = {
      {"no consent: the variable is not consulted", false, "nonsense", kValid, std::nullopt, ""},
      {"variable unset: the default", true, std::nullopt, kValid, kValid, ""},
      {"variable unset, empty default", true, std::nullopt, "", std::nullopt, ""},
      {"the variable wins", true, other, kValid, other, ""},
      {"the variable trimmed", true, " \t" + other + "\n", "", other, ""},
      {"white space only: silently none", true, "  \t ", kValid, std::nullopt, ""},
      {"invalid variable", true, "not an address", kValid, std::nullopt,
       "[sentry] ignoring invalid SENTRY_DSN value: the address must begin with https://; crash/error capture "
       "disabled\n"},
      {"invalid default", true, std::nullopt, "https://key@h/1", std::nullopt,
       "[sentry] ignoring invalid default DSN value: the public key must be 32 lowercase hexadecimal digits; "
       "crash/error capture disabled\n"},
      {"variable not UTF-8", true, "https://\xff", kValid, std::nullopt,
       "[sentry] ignoring non-unicode SENTRY_DSN value; crash/error capture disabled\n"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env{{"SENTRY_DSN", c.variable}};
    ::testing::internal::CaptureStderr();
    auto a = resolve_reporting_address(c.consent, c.fallback);
    // This ends the capture, which must happen on each pass, since GoogleTest allows one stderr
    // capture at a time.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a ? std::optional<std::string>(a->text()) : std::nullopt, c.address) << c.name;
    EXPECT_EQ(err, c.stderr_text) << c.name;
  }
}

}  // namespace
}  // namespace qv
