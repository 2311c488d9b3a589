// The table built from ui/ and linked into the executable, served as the webview gets it.
#include <gtest/gtest.h>

#include <regex>

#include "shell/protocol.hpp"
#include "support.hpp"

namespace qv::shell {
namespace {

using testing::directive;
using testing::nonce_attributes;
using testing::text_of;

// Each test builds the real context, so the entries come from the table that context carries and
// the policy from the real configuration.
class EmbeddedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_application_context();
    ASSERT_TRUE(built.ok()) << built.error();
    context = std::move(*built);
  }

  // A failed request is recorded as a test failure but does not stop the test: the caller gets an
  // empty asset, and its own checks then fail on that.
  ServedAsset serve(std::string_view path) {
    auto served = serve_asset(context, path);
    EXPECT_TRUE(served.ok()) << path << ": " << (served.ok() ? "" : served.error());
    return served.ok() ? std::move(*served) : ServedAsset{};
  }

  ApplicationContext context;
};

TEST_F(EmbeddedPage, BothPageShellsAreThere) {
  auto editor = serve("/");
  EXPECT_EQ(editor.mime, "text/html");
  std::string html = text_of(editor.body);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>quorvane</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  // One module script, from the table itself.
  static const std::regex script("<script[^>]*>");
  // The distance between the first match and the end iterator is the number of script tags, so a
  // second script of any kind fails the test.
  auto scripts = std::distance(std::sregex_iterator(html.begin(), html.end(), script), std::sregex_iterator());
  EXPECT_EQ(scripts, 1);
  EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"/assets/"), std::string::npos);

  std::string output = text_of(serve("/realtime-output.html").body);
  EXPECT_NE(output.find("<title>quorvane Canvas Output</title>"), std::string::npos);
  EXPECT_NE(output.find("<div id=\"root\"></div>"), std::string::npos);
}

// Builds the expected source list from the served bytes of each JavaScript entry, in table order.
// The comparison is exact, so a missing or extra hash, another order or an added nonce fails for
// either page.
TEST_F(EmbeddedPage, ScriptSourceHoldsExactlyTheHashesOfTheServedScripts) {
  std::vector<std::string> expected{"'self'"};
  for (const auto& entry : context.assets->entries()) {
    if (entry.mime != "text/javascript") continue;
    EXPECT_EQ(std::string(entry.key).rfind("/assets/", 0), 0u) << entry.key;
    expected.push_back(testing::sha256_source(serve(entry.key).body));
  }
  // Without at least one script beside 'self', the comparison below would say nothing about
  // hashes.
  ASSERT_GT(expected.size(), 1u);
  for (const char* page : {"/index.html", "/realtime-output.html"})
    EXPECT_EQ(directive(serve(page).csp, "script-src"), expected) << page;
}

// Requests the same page twice, with a query that must not affect the lookup. Each time the nonce
// in the page has to be the one its own policy names.
TEST_F(EmbeddedPage, CanvasOutputStyleCarriesAFreshNonceMatchingItsPolicy) {
  std::string previous;
  for (int response = 0; response < 2; ++response) {
    auto page = serve("/realtime-output.html?activationGeneration=7");
    std::string html = text_of(page.body);
    auto nonces = nonce_attributes(html);
    // Exactly one nonce is required before nonces[0] is used below.
    ASSERT_EQ(nonces.size(), 1u) << html;
    EXPECT_NE(html.find("<style nonce=\"" + nonces[0] + "\">"), std::string::npos);
    EXPECT_EQ(directive(page.csp, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonces[0] + "'"}));
    // In the first round previous is empty, so this also rules out an empty nonce; in the second
    // it rules out reuse.
    EXPECT_NE(nonces[0], previous);
    previous = nonces[0];
  }
  // The editor page has no inline style, so its style policy is the configured one.
  EXPECT_EQ(directive(serve("/index.html").csp, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST_F(EmbeddedPage, EveryEntryReadsAndServesWithAKnownType) {
  for (const auto& entry : context.assets->entries()) {
    auto page = serve(entry.key);
    EXPECT_EQ(page.mime, entry.mime);
    EXPECT_NE(entry.mime, "application/octet-stream") << entry.key;
    // Pages are exempt because nonces are filled in while serving and can change their length.
    // Other entries must arrive with the size the table records.
    if (entry.mime != "text/html") EXPECT_EQ(page.body.size(), entry.size) << entry.key;
  }
}

}  // namespace
}  // namespace qv::shell
