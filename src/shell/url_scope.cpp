/*
 * Decides whether a URL may be opened by splitting it once into a lower-case host and an untouched
 * remainder, then trying the patterns in order until one fits both parts. Parsing refuses unusual
 * hosts outright, so the matching works on plain labels and needs no decoding. The built-in list
 * is constant and is handed out separately from the matcher, which takes whatever patterns it is
 * given.
 */
#include "shell/url_scope.hpp"

#include <array>
#include <optional>
#include <string>

namespace qv::shell {

namespace {

constexpr std::string_view kHttps = "https://";

// quorvane.app is the product's site, trovanel.software the maker's.
constexpr std::array<std::string_view, 23> kOpenUrlAllowList{
    "https://polyhaven.com/**",
    "https://quorvane.app",
    "https://quorvane.app/**",
    "https://*.quorvane.app",
    "https://*.quorvane.app/**",
    "https://trovanel.software",
    "https://trovanel.software/**",
    "https://*.trovanel.software",
    "https://*.trovanel.software/**",
    "https://www.instagram.com/**",
    "https://www.tiktok.com/**",
    "https://www.youtube.com/**",
    "https://bsky.app/**",
    "https://x.com/**",
    "https://discord.gg/**",
    "https://pixabay.com",
    "https://pixabay.com/**",
    "https://codeberg.org/**",
    "https://packages.debian.org/**",
    "https://github.com/**",
    "https://gitlab.com/**",
    "https://gitlab.freedesktop.org/**",
    "https://gitlab.gnome.org/**",
};

struct HttpsUrl {
  std::string host;       // lower case, labels checked
  // A view into the caller's URL, so it must not outlive that string.
  std::string_view rest;  // everything after the host
};

bool host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Non-empty labels separated by single dots.
bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  return host.find("..") == std::string_view::npos;
}

std::optional<HttpsUrl> parse_https(std::string_view url) {
  if (url.size() < kHttps.size()) return std::nullopt;
  for (std::size_t i = 0; i < kHttps.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kHttps[i]) return std::nullopt;
  }
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  url.remove_prefix(kHttps.size());
  auto end = url.find_first_of("/?#");
  HttpsUrl out;
  out.rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  for (char c : url.substr(0, end)) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Refusing "@", ":" and "%" here is what rules out credentials, ports and escapes.
    if (!host_char(c)) return std::nullopt;
    out.host.push_back(c);
  }
  if (!valid_host(out.host)) return std::nullopt;
  return out;
}

bool host_matches(std::string_view host, std::string_view pattern) {
  if (!pattern.starts_with("*.")) return host == pattern;
  // Keeping the dot makes "*.example.org" accept "a.b.example.org" but neither "example.org" nor
  // "badexample.org".
  auto base = pattern.substr(1);  // ".example.org"
  return host.size() > base.size() && host.ends_with(base);
}

// A pattern ends with the host (the bare origin, with or without its root slash) or with "/**"
// (any path, query and fragment).
bool rest_matches(std::string_view rest, std::string_view pattern) {
  if (pattern.empty()) return rest.empty() || rest == "/";
  return pattern == "/**";
}

bool matches(const HttpsUrl& url, std::string_view pattern) {
  if (!pattern.starts_with(kHttps)) return false;
  pattern.remove_prefix(kHttps.size());
  auto slash = pattern.find('/');
  auto host = pattern.substr(0, slash);
  auto rest = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
  // Patterns are compared as written, so their hosts must be lower case to match.
  return host_matches(url.host, host) && rest_matches(url.rest, rest);
}

}  // namespace

bool url_allowed(std::string_view url, std::span<const std::string_view> patterns) {
  auto parsed = parse_https(url);
  if (!parsed) return false;
  for (auto pattern : patterns)
    if (matches(*parsed, pattern)) return true;
  return false;
}

std::span<const std::string_view> open_url_allow_list() { return kOpenUrlAllowList; }

}  // namespace qv::shell
