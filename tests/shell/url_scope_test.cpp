#include "shell/url_scope.hpp"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(OpenUrlAllowList, MatchesTheAllowedForms) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      // https only, on an allowed host.
      {"https://github.com/quorvane/notices", true},
      {"http://github.com/quorvane/notices", false},
      {"HTTPS://GitHub.com/x", true},
      {"ftp://github.com/x", false},
      {"github.com/x", false},
      // "Any path" entries need a path (or the bare root).
      {"https://github.com/", true},
      {"https://github.com", true},
      {"https://github.com?tab=1", true},
      // The product's and the maker's sites: bare origin, any path, any subdomain, both.
      {"https://quorvane.app", true},
      {"https://quorvane.app/pricing", true},
      {"https://docs.quorvane.app", true},
      {"https://a.b.quorvane.app/reference/effects", true},
      {"https://trovanel.software/about", true},
      {"https://shop.trovanel.software", true},
      // Pixabay: the bare origin and any path, but no subdomain.
      {"https://pixabay.com", true},
      {"https://pixabay.com/photos/koi-123/", true},
      {"https://cdn.pixabay.com/photo.jpg", false},
      // Other hosts, and look-alikes of allowed ones.
      {"https://example.com/", false},
      {"https://github.com.evil.example/", false},
      {"https://evilgithub.com/", false},
      {"https://quorvane.app.evil.example/", false},
      {"https://xquorvane.app/", false},
      {"https://.quorvane.app/", false},
      {"https://a..quorvane.app/", false},
      {"https://quorvane.app./", false},
      // Credentials, ports, escapes, blanks and backslashes never match.
      {"https://github.com@evil.example/", false},
      {"https://user:pw@github.com/", false},
      {"https://github.com:8443/", false},
      {"https://git%68ub.com/", false},
      {"https://evil.example\\@github.com/", false},
      {"https://github.com/a b", false},
      {"https://github.com/\n", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url, open_url_allow_list()), c.allowed) << c.url;
}

TEST(OpenUrlAllowList, ListsEveryTargetOfTheLinks) {
  for (const char* url :
       {"https://polyhaven.com/a/koi", "https://www.instagram.com/quorvane", "https://www.tiktok.com/@quorvane",
        "https://www.youtube.com/@quorvane", "https://bsky.app/profile/quorvane", "https://x.com/quorvane",
        "https://discord.gg/invite-code", "https://codeberg.org/x/y", "https://gitlab.com/x/y",
        "https://gitlab.freedesktop.org/x/y", "https://gitlab.gnome.org/GNOME/gtk", "https://packages.debian.org/x"})
    EXPECT_TRUE(url_allowed(url, open_url_allow_list())) << url;
}

}  // namespace
}  // namespace qv::shell
