// The one way the editor talks to its online services: libcurl over TLS with the peer and host
// always verified, never following a redirect, bounded in time and in the size of what comes
// back. Nothing here logs: requests carry tokens in their headers and bodies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qv::services {

// The largest response body read; a longer one fails the request.
inline constexpr std::size_t kResponseBodyLimit = 1 << 20;
// How much of a service's answer an error text carries.
inline constexpr std::size_t kErrorDetailLimit = 2048;

struct HttpRequest {
  std::string method = "POST";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent for POST
  // Plain http is accepted only for the loopback hosts, and only where the caller allows it.
  bool loopback_http = false;
  std::size_t body_limit = kResponseBodyLimit;
  long timeout_seconds = 30;
  long connect_timeout_seconds = 10;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;               // empty when the answer named none
  std::optional<std::string> retry_after;  // the Retry-After header as sent
  std::string body;
};

enum class HttpFailure {
  Address,   // not https (nor loopback http where allowed), or not a URL at all
  Client,    // libcurl could not start a transfer
  Network,   // no answer: connection, TLS, time-out
  TooLarge,  // the body passed the limit
};

struct HttpError {
  HttpFailure kind;
  std::string detail;
};

Result<HttpResponse, HttpError> send_request(const HttpRequest& request);

// Whether the URL's scheme is https, or http to localhost, 127.0.0.1 or [::1].
bool is_https_url(std::string_view url);
bool is_loopback_http_url(std::string_view url);

// At most kErrorDetailLimit bytes, cut at a character boundary, with "…" when cut.
std::string cut_detail(std::string_view text);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace qv::services
