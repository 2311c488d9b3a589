// The one way the editor talks to its online services: libcurl over TLS with the peer and host
// always verified, never following a redirect, bounded in time and in the size of what comes
// back. Nothing here logs: requests carry tokens in their headers and bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The status line and type of an answer, as they stand once its head has arrived.
struct HttpHead {
  long status = 0;
  std::string_view content_type;
  std::optional<std::uint64_t> content_length;  // as announced
};

struct HttpRequest {
  std::string method = "POST";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent for POST, and for GET when not empty
  // Plain http is accepted only for the loopback hosts, and only where the caller allows it.
  bool loopback_http = false;
  std::size_t body_limit = kResponseBodyLimit;
  // When set, chooses the body limit from the head; nothing leaves the body unread. A body
  // whose announced length passes the limit fails before any of it is read.
  std::function<std::optional<std::size_t>(const HttpHead&)> body_limit_for;
  // Told the length of each piece of the body as it arrives.
  std::function<void(std::size_t)> on_body_chunk;
  // When set, takes each piece of the body in place of `HttpResponse::body` (which stays empty),
  // so a large download never sits in memory; false stops the transfer.
  std::function<bool(std::string_view)> on_body_data;
  // Asked while the transfer waits or runs; false stops it (a cancelled download).
  std::function<bool()> keep_going;
  std::string user_agent;  // empty: "quorvane/<version>"
  long timeout_seconds = 30;
  long connect_timeout_seconds = 10;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;                // empty when the answer named none
  std::optional<std::string> retry_after;  // the Retry-After header as sent
  std::string body;
  bool body_unread = false;  // body_limit_for declined it
};

enum class HttpFailure {
  Address,   // not https (nor loopback http where allowed), or not a URL at all
  Client,    // libcurl could not start a transfer
  Network,   // no answer: connection, TLS, time-out
  TooLarge,  // the body passed the limit
  Stopped,   // on_body_data or keep_going asked to stop
};

struct HttpError {
  HttpFailure kind;
  std::string detail;
  bool head_arrived = false;  // the failure cut the body short rather than meeting no answer
};

Result<HttpResponse, HttpError> send_request(const HttpRequest& request);

// Whether the URL's scheme is https, or http to localhost, 127.0.0.1 or [::1].
bool is_https_url(std::string_view url);
bool is_loopback_http_url(std::string_view url);

// The parts of an absolute http(s) address that an allow list judges; the host in lower case,
// a port equal to the scheme's default counted as none.
struct WebAddress {
  std::string scheme, host, path;
  bool credentials = false;  // a user name or password
  bool explicit_port = false;
};
std::optional<WebAddress> parse_web_address(std::string_view url);

// At most kErrorDetailLimit bytes, cut at a character boundary, with "…" when cut.
std::string cut_detail(std::string_view text);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace qv::services
