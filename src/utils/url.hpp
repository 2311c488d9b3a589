// A small parser for the addresses the system hands the editor (file: and quorvane: URLs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty when the address has no authority
  std::string path;    // as written (still percent-encoded)
  std::string query;   // without '?', may be empty
  std::string fragment;
  bool has_authority = false;

  // The normalised text: scheme and host in lower case, the rest as written.
  std::string text() const;
};

// Parses "scheme:[//host]path[?query][#fragment]"; nothing when there is no valid scheme.
std::optional<Url> parse_url(std::string_view text);

// The local path a file: address names, or nothing when it names no local file.
std::optional<std::string> file_url_to_path(const Url& url);

}  // namespace qv
