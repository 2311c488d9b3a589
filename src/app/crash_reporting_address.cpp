/*
 * Decides which reporting address applies and checks it piece by piece. Resolving takes the
 * environment variable or else the default, trims it and hands it to the parser, which splits off
 * the scheme, key, host and project id. Whatever goes wrong ends as no address, which callers read
 * as reporting switched off.
 */
#include "app/crash_reporting_address.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "utils/utf8.hpp"

#ifndef QV_DEFAULT_DSN
#define QV_DEFAULT_DSN ""
#endif

namespace qv {

namespace {

constexpr std::string_view kScheme = "https://";

// False for empty text, which the callers rely on: `[]` and `:443` are refused as hosts because
// their name part is empty.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return !s.empty();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_host_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}
bool is_ipv6_char(char c) { return is_lower_hex(c) || (c >= 'A' && c <= 'F') || c == ':' || c == '.'; }

// Answers the error text, or nothing when the host is valid. The brackets of an IPv6 host must be
// handled first, because the colons inside them do not start a port: `[::1]:8443` has the name
// `[::1]` and the port 8443.
std::optional<std::string> host_error(std::string_view host) {
  if (host.empty()) return "the address names no host";
  std::string_view name = host, port;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos || !all_of(host.substr(1, close - 1), is_ipv6_char))
      return "the host is not valid";
    name = host.substr(0, close + 1);
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return "the host is not valid";
      port = host.substr(close + 2);
      if (port.empty()) return "the port is not valid";
    }
  } else {
    auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return "the port is not valid";
    }
    if (!all_of(name, is_host_char)) return "the host is not valid";
  }
  if (!port.empty()) {
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole port must be read as a number from 1 to 65535. `80x` stops before the end, 65536
    // is out of range, and a number too large for `unsigned` sets `ec`.
    if (ec != std::errc() || end != port.data() + port.size() || !all_of(port, is_digit) || number == 0 ||
        number > 65535)
      return "the port is not valid";
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

void disabled_because(const std::string& why) {
  std::fprintf(stderr, "[sentry] %s; crash/error capture disabled\n", why.c_str());
}

}  // namespace

// The port stays part of `host`: host `h:8443` with project 42 gives the path `/api/42/envelope/`
// on `h:8443`.
std::string ReportingAddress::envelope_url() const { return "https://" + host + "/api/" + project_id + "/envelope/"; }

std::string ReportingAddress::text() const { return "https://" + public_key + "@" + host + "/" + project_id; }

Result<ReportingAddress> parse_reporting_address(std::string_view text) {
  if (!text.starts_with(kScheme)) return Err{"the address must begin with https://"};
  text.remove_prefix(kScheme.size());
  // Without a slash the whole text counts as the authority, so a bad key or host is reported
  // before the missing project id.
  auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  // Splits at the last `@`; with two of them the first ends up in the key, which the hexadecimal
  // check then refuses.
  auto at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return Err{"the address names no public key before the host"};
  std::string_view key = authority.substr(0, at), host = authority.substr(at + 1);
  if (key.size() != 32 || !all_of(key, is_lower_hex))
    return Err{"the public key must be 32 lowercase hexadecimal digits"};
  if (auto error = host_error(host)) return Err{*error};
  if (slash == std::string_view::npos || slash + 1 == text.size()) return Err{"the address names no project id"};
  std::string_view project = text.substr(slash + 1);
  // The project is everything after the first slash, so `42/`, `a/42` and `42?x=1` are all
  // refused.
  if (!all_of(project, is_digit)) return Err{"the project id must be a number"};
  return ReportingAddress{std::string(key), std::string(host), std::string(project)};
}

std::string_view default_reporting_address() { return QV_DEFAULT_DSN; }

std::optional<ReportingAddress> resolve_reporting_address(bool consent) {
  return resolve_reporting_address(consent, default_reporting_address());
}

std::optional<ReportingAddress> resolve_reporting_address(bool consent, std::string_view default_address) {
  if (!consent) return std::nullopt;
  std::string value, label;
  // A variable that is set wins even when it is empty or blank: the default is then not consulted,
  // and the user gets no reporting.
  if (const char* set = std::getenv(kAddressVariable)) {
    value = set;
    // Text that the conversion would change is not valid UTF-8. It is refused rather than
    // repaired, and the message leaves the value out.
    if (to_valid_utf8(value) != value) {
      disabled_because(std::string("ignoring non-unicode ") + kAddressVariable + " value");
      return std::nullopt;
    }
    label = kAddressVariable;
  } else {
    value = default_address;
    label = "default DSN";
  }
  auto text = trim(value);
  if (text.empty()) return std::nullopt;
  auto address = parse_reporting_address(text);
  if (!address.ok()) {
    disabled_because("ignoring invalid " + label + " value: " + address.error());
    return std::nullopt;
  }
  return std::move(*address);
}

}  // namespace qv
