// Sends one report envelope to the service over HTTPS.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/crash_reporting_address.hpp"

namespace qv {

enum class SendOutcome {
  Sent,      // accepted: the report can go
  Rejected,  // refused for good (a client error): sending it again cannot help
  Retry,     // no answer, a server error or rate limiting: keep it for later
};

struct SendResult {
  SendOutcome outcome;
  std::string detail;  // what went wrong, for the helper's message
};

// HTTPS only, no redirects, bounded by timeouts; `stop` is asked while the transfer runs and
// ends it early. SSL_CERT_FILE names the trusted certificates when set; the proxy variables
// apply as libcurl reads them.
SendResult send_envelope(const ReportingAddress& address, std::string_view envelope, const std::function<bool()>& stop);

}  // namespace qv
