// The crash-reporting service's address: which one is used (only with consent), and its
// published form https://<public key>@<host>/<project id>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv {

struct ReportingAddress {
  std::string public_key;  // 32 lowercase hexadecimal digits
  std::string host;        // with ":port" when the address names one
  std::string project_id;  // decimal digits

  // Where the reporter posts envelopes.
  std::string envelope_url() const;
  std::string text() const;
};

// The error texts say what is wrong with the address, never repeating it.
Result<ReportingAddress> parse_reporting_address(std::string_view text);

// The environment variable the service's own reporter libraries read for their address.
inline constexpr const char* kAddressVariable = "SENTRY_DSN";

// The build's default address (empty: reporting disabled).
std::string_view default_reporting_address();

// No consent: none, without looking at the environment. Otherwise SENTRY_DSN when set, else
// the default address; empty after trimming gives none silently, a value that does not parse
// gives none with one line on standard error.
std::optional<ReportingAddress> resolve_reporting_address(bool consent);
std::optional<ReportingAddress> resolve_reporting_address(bool consent, std::string_view default_address);

}  // namespace qv
