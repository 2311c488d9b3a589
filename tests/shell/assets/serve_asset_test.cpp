// Serving page-scheme requests from a fixture table: key fallbacks, types, nonces and policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/protocol.hpp"
#include "support.hpp"

namespace qv::shell {
namespace {

using testing::directive;
using testing::FixtureSite;
using testing::nonce_attributes;
using testing::text_of;

class ServeAsset : public ::testing::Test {
 protected:
  // Built anew for each test, as the framework creates one fixture object per test.
  FixtureSite site{"site"};

  // On failure this records the path and the error and returns an empty string, which contains
  // none of the markers, so the caller's check fails too.
  std::string served_text(std::string_view path) {
    auto served = serve_asset(site.context, path);
    EXPECT_TRUE(served.ok()) << path << ": " << (served.ok() ? "" : served.error());
    return served.ok() ? text_of(served->body) : "";
  }
};

// Each path is served and the body searched for a marker that tells which file answered. Unknown
// and malformed paths also succeed here, because this fixture has an editor page to fall back on.
TEST_F(ServeAsset, RequestPathsFindTheirEntryThroughTheFallbacks) {
  struct Case {
    const char* path;
    const char* marker;  // text only the expected file holds
  };
  const Case cases[] = {
      {"/", "page:index"},
      {"", "page:index"},
      {"/index.html", "page:index"},
      {"/about", "page:about"},        // + ".html"
      {"/about.html/", "page:about"},  // one trailing slash dropped
      {"/docs", "page:docs"},          // + "/index.html"
      {"/docs/", "page:docs"},
      {"/nowhere/at/all", "page:index"},     // last fallback: the editor page
      {"/assets/app.js?v=3", "script:app"},  // query and fragment are not part of the key
      {"/assets/app.js#top", "script:app"},
      {"/assets/app.js?a=1#b", "script:app"},
      {"/assets/space%20name.txt", "text:space"},
      {"/assets/%61pp.js", "script:app"},      // any escape is decoded
      {"/assets/app.js%3Fv=3", "page:index"},  // an encoded '?' is part of the name
      {"/assets/bad%zz", "page:index"},        // a malformed escape is looked up as written
  };
  for (const auto& c : cases) EXPECT_NE(served_text(c.path).find(c.marker), std::string::npos) << c.path;
}

// An entry of zero bytes is a success with an empty body, not a missing asset.
TEST_F(ServeAsset, EmptyFileIsServedEmpty) {
  auto served = serve_asset(site.context, "/assets/empty.txt");
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_TRUE(served->body.empty());
}

// Most files here have a signature and an extension that agree or just an extension to go by.
// misnamed.jpg sets the two against each other and must come out as image/png, while blob.bin ends
// at the general binary type.
TEST_F(ServeAsset, TypesComeFromTheSignatureThenTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/assets/lib.mjs", "text/javascript"},
      {"/assets/main.css", "text/css"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/face.ttf", "application/font-sfnt"},
      {"/assets/face.woff2", "application/font-woff"},
      {"/assets/photo.jpg", "image/jpeg"},
      {"/assets/clip.webp", "image/webp"},
      {"/assets/misnamed.jpg", "image/png"},  // the signature wins over the extension
      {"/assets/blob.bin", "application/octet-stream"},
      {"/assets/empty.txt", "text/plain"},
  };
  for (const auto& [path, mime] : cases) {
    auto served = serve_asset(site.context, path);
    ASSERT_TRUE(served.ok()) << path;
    EXPECT_EQ(served->mime, mime) << path;
    // For anything but HTML the policy must be empty; for HTML this line demands nothing, as other
    // tests check that policy.
    EXPECT_TRUE(served->csp.empty() || served->mime == "text/html") << path << ": only pages carry a policy";
  }
}

TEST_F(ServeAsset, EveryPlaceholderGetsItsOwnFreshNonceNamedInThePolicy) {
  // Lives outside the loop, so nonces must differ across both responses as well as within one: six
  // distinct values in total.
  std::set<std::string> seen;
  for (int response = 0; response < 2; ++response) {
    auto served = serve_asset(site.context, "/index.html");
    ASSERT_TRUE(served.ok());
    std::string html = text_of(served->body);
    // No placeholder may be left over, since an unreplaced one would be the same in each response.
    EXPECT_EQ(html.find(kScriptNoncePlaceholder), std::string::npos);
    EXPECT_EQ(html.find(kStyleNoncePlaceholder), std::string::npos);

    // Two style elements (one had a nonce of its own, which is replaced) and the one script
    // from an absolute web address; the page's own module script gets none.
    auto nonces = nonce_attributes(html);
    // The count must be right before the fixed positions 0 to 2 are used below.
    ASSERT_EQ(nonces.size(), 3u) << html;
    for (const auto& n : nonces) {
      EXPECT_FALSE(n.empty());
      EXPECT_TRUE(std::all_of(n.begin(), n.end(), ::isdigit)) << n;
      EXPECT_TRUE(seen.insert(n).second) << "nonce " << n << " used twice";
    }
    // Nonces are collected in page order, so the first two belong to the style elements and the
    // third to the remote script.
    EXPECT_NE(html.find("<script nonce=\"" + nonces[2] + "\" src=\"https://cdn.example.org/widget.js\">"),
              std::string::npos);
    EXPECT_NE(html.find("<script type=\"module\" src=\"/assets/app.js\">"), std::string::npos);

    auto style = directive(served->csp, "style-src");
    // The configured sources come first and the nonces follow in page order, one for each style
    // element.
    EXPECT_EQ(style, (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonces[0] + "'",
                                               "'nonce-" + nonces[1] + "'"}));
    auto script = directive(served->csp, "script-src");
    // Four sources: 'self', the remote script's nonce and the hashes of the table's two scripts.
    ASSERT_EQ(script.size(), 4u) << served->csp;
    EXPECT_EQ(script[0], "'self'");
    EXPECT_EQ(script[1], "'nonce-" + nonces[2] + "'");
    EXPECT_EQ(std::vector<std::string>(script.begin() + 2, script.end()), site.table.script_hashes());
  }
}

TEST_F(ServeAsset, PageWithoutPlaceholdersKeepsItsConfiguredStylePolicy) {
  auto served = serve_asset(site.context, "/about");
  ASSERT_TRUE(served.ok());
  EXPECT_TRUE(nonce_attributes(text_of(served->body)).empty());
  EXPECT_EQ(directive(served->csp, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  auto script = directive(served->csp, "script-src");
  // Without a nonce, 'self' and the two script hashes remain.
  ASSERT_EQ(script.size(), 3u);
  EXPECT_EQ(script[0], "'self'");
  // The other directives are the configured ones, in the configured order.
  EXPECT_EQ(directive(served->csp, "default-src"), std::vector<std::string>{"'self'"});
  // The text before the first semicolon is the first directive, so this fixes where the policy
  // starts.
  EXPECT_EQ(served->csp.substr(0, served->csp.find(';')), "base-uri 'none'");
}

// The paths are listed in the order of their keys, app.js before lib.mjs, and the table's hashes
// must have that same order.
TEST_F(ServeAsset, ScriptHashesAreThoseOfTheServedScripts) {
  std::vector<std::string> expected;
  for (const char* path : {"/assets/app.js", "/assets/lib.mjs"}) {
    auto served = serve_asset(site.context, path);
    ASSERT_TRUE(served.ok());
    expected.push_back(testing::sha256_source(served->body));
  }
  EXPECT_EQ(site.table.script_hashes(), expected);
}

// This fixture has no editor page, so the last fallback is missing and unknown paths fail. "/"
// fails for the same reason, while "/page" shows that the table itself works.
TEST(ServeAssetWithoutEditorPage, UnknownPathFailsNamingIt) {
  FixtureSite bare("bare");
  EXPECT_TRUE(serve_asset(bare.context, "/page").ok());
  for (const char* path : {"/nothing", "/nothing/", "/"}) {
    auto served = serve_asset(bare.context, path);
    ASSERT_FALSE(served.ok()) << path;
    EXPECT_EQ(served.error().rfind("asset not found: ", 0), 0u) << served.error();
  }
  // The error names the path as it was looked up: the query is cut off and %20 is decoded to a
  // space.
  EXPECT_EQ(serve_asset(bare.context, "/no%20such?x=1").error(), "asset not found: /no such");
}

}  // namespace
}  // namespace qv::shell
