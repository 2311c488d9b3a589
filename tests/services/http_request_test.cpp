/*
 * Checks send_request at its edges: which addresses it refuses, what it does with redirects and
 * large bodies, and which certificates it accepts; cut_detail is tested on its own. Tests that
 * need traffic start their own FakeServices, whose destructor clears the transport override, so an
 * override replaced halfway through a test does not reach the next one.
 */
#include <gtest/gtest.h>

#include "fake_services.hpp"
#include "services/http_request.hpp"
#include "services/transport_override.hpp"

namespace qv::services {
namespace {

TEST(ServicesRequest, RefusesEveryAddressButHttpsBeforeAnyTraffic) {
  struct Case {
    const char* url;
    bool loopback_http;
  } refused[] = {
      {"http://example.test/v1", false},   {"http://127.0.0.1:9/v1", false}, {"http://example.test/v1", true},
      {"ftp://127.0.0.1/file", true},      {"file:///etc/passwd", true},     {"not a url", true},
      {"http://127.0.0.1.example.test/", true},
  };
  for (const auto& c : refused) {
    HttpRequest request;
    request.url = c.url;
    request.loopback_http = c.loopback_http;
    auto sent = send_request(request);
    ASSERT_FALSE(sent.ok()) << c.url;
    EXPECT_EQ(sent.error().kind, HttpFailure::Address) << c.url;
  }
  for (const char* loopback : {"http://localhost:1/x", "http://127.0.0.1:1/x", "http://[::1]:1/x"})
    EXPECT_TRUE(is_loopback_http_url(loopback)) << loopback;
}

TEST(ServicesRequest, NeverFollowsARedirectAndBoundsWhatComesBack) {
  testing::FakeServices fake;
  // A redirect would carry the body (with its token) to wherever the answer points.
  fake.answer("/moved", 302, "", 0);
  HttpRequest request;
  request.url = fake.base_url() + "/moved";
  request.body = "{\"refreshToken\":\"t\"}";
  auto moved = send_request(request);
  ASSERT_TRUE(moved.ok()) << moved.error().detail;
  EXPECT_EQ(moved->status, 302);
  // The one entry is /moved itself; queueing the answer and listing the requests add none.
  EXPECT_EQ(fake.requests().as_array()->size(), 1u);

  // The limit is inclusive: one byte more fails as TooLarge, exactly the limit arrives whole.
  fake.answer("/big", 200, std::string(kResponseBodyLimit + 1, 'x'));
  request.url = fake.base_url() + "/big";
  auto big = send_request(request);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, HttpFailure::TooLarge);

  fake.answer("/fits", 200, std::string(kResponseBodyLimit, 'x'));
  request.url = fake.base_url() + "/fits";
  auto fits = send_request(request);
  ASSERT_TRUE(fits.ok()) << fits.error().detail;
  EXPECT_EQ(fits->body.size(), kResponseBodyLimit);
}

TEST(ServicesRequest, TrustsOnlyTheConfiguredAuthority) {
  testing::FakeServices fake;
  HttpRequest request;
  request.method = "GET";
  request.url = fake.base_url() + "/__fake/requests";
  ASSERT_TRUE(send_request(request).ok());
  // The system's authorities do not know the fake's certificate.
  set_transport_override(std::nullopt);
  auto untrusted = send_request(request);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind, HttpFailure::Network);
  // A name the certificate does not carry is refused even through a trusted authority.
  set_transport_override(TransportOverride{fake.ca_file(), {"wrong.test:443:127.0.0.1:" + std::to_string(fake.port())}});
  // The override sends port 443 of this name to the fake's port, so the connection is made and
  // only the name check can fail.
  request.url = "https://wrong.test/__fake/requests";
  auto wrong_name = send_request(request);
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_EQ(wrong_name.error().kind, HttpFailure::Network);
  // The same mapping with a name the certificate carries succeeds, so the mapping did not cause
  // the failure above.
  set_transport_override(TransportOverride{fake.ca_file(), {"account.test:443:127.0.0.1:" + std::to_string(fake.port())}});
  request.url = "https://account.test/__fake/requests";
  EXPECT_TRUE(send_request(request).ok());
}

TEST(ServicesRequest, ErrorDetailIsCutAtACharacterBoundary) {
  EXPECT_EQ(cut_detail("short"), "short");
  // The single "a" puts every two-byte character at an odd offset, 3001 bytes in all, so a cut at
  // an even length would split one.
  std::string accents = "a";
  for (int i = 0; i < 1500; ++i) accents += "\xc3\xa9";
  const std::string cut = cut_detail(accents);
  // The ellipsis takes 3 bytes and may come on top of the limit.
  EXPECT_LE(cut.size(), kErrorDetailLimit + 3);
  EXPECT_TRUE(cut.ends_with("\xe2\x80\xa6"));
  // The kept part ends after a whole two-byte character.
  EXPECT_EQ((cut.size() - 3 - 1) % 2, 0u);
}

}  // namespace
}  // namespace qv::services
