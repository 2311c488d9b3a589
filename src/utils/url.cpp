/*
 * Splits an address by cutting pieces off a shrinking view: scheme, fragment, query, then host,
 * with the path as what remains. Only the scheme is checked; the other parts are taken as they
 * stand, and percent-decoding waits until a file address is turned into a local path.
 */
#include "utils/url.hpp"

#include <cctype>

#include "utils/percent_encoding.hpp"

namespace qv {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // The fragment goes first because it may itself hold a '?': "a:b#c?d" has the fragment "c?d" and
  // no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    // Without a slash the position is npos, so substr takes the whole rest as host and the path
    // stays empty.
    url.host = lower(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = std::string(rest);
  return url;
}

std::string Url::text() const {
  std::string out = scheme + ":";
  if (has_authority) out += "//" + host;
  out += path;
  // An empty query or fragment loses its mark: "a:b?" is written back as "a:b".
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::optional<std::string> file_url_to_path(const Url& url) {
  if (url.scheme != "file") return std::nullopt;
  if (url.has_authority && !url.host.empty() && url.host != "localhost") return std::nullopt;
  if (!url.path.starts_with('/')) return std::nullopt;
  auto decoded = percent_decode(url.path);
  // Tested after decoding, since a NUL written as %00 shows only then and would cut the path short
  // as a C string.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

}  // namespace qv
