/*
 * Sends one blocking HTTP request through libcurl and offers the URL and error-text helpers that
 * go with it. A request passes the address check, is set up on a fresh handle, and then runs while
 * libcurl calls back into a Transfer: head_line settles the body limit, collect counts and stores
 * or forwards the body, and progress asks whether to go on. A callback that ends the transfer
 * records why, and send_request reads those flags before libcurl's own code. The only state shared
 * between requests is the transport override, guarded by a mutex.
 */
#include "services/http_request.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "services/transport_override.hpp"

namespace qv::services {

namespace {

std::mutex override_mutex;
std::optional<TransportOverride> transport_override;

// Returns a copy, so a request keeps the same override to its end even if another thread replaces
// it meanwhile.
std::optional<TransportOverride> current_override() {
  std::lock_guard lock(override_mutex);
  return transport_override;
}

struct UrlParts {
  std::string scheme, host;
};

// The parser is given no default scheme, so text without one is refused, and so is a URL without a
// host.
std::optional<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
    *out = text;
    // libcurl allocated the text; it is copied above and must be released with curl_free.
    curl_free(text);
  }
  return parts;
}

// Lives on send_request's stack for the length of one transfer. The flags tell a deliberate stop
// from a network failure, since libcurl reports both as errors.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  std::string body;
  std::size_t received = 0;
  // Starts as the request's body_limit; body_limit_for may replace it once the head is in.
  std::size_t limit = 0;
  bool too_large = false;
  bool unread = false;
  bool stopped = false;
  // Set only when the final head has been accepted, and reported as head_arrived if the transfer
  // fails afterwards.
  bool head = false;
};

// libcurl owns the string and gives null when the answer named no type, so it is copied here or
// turned into an empty one.
std::string content_type_of(CURL* c) {
  char* type = nullptr;
  return curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type ? std::string(type) : std::string();
}

// At the blank line that ends the head: the body's limit, and an announced length checked
// against it before a byte of the body arrives.
size_t head_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // libcurl hands over one header line per call; all but the blank one are passed by. Returning
  // any number other than n aborts the transfer.
  if (!(n == 2 && data[0] == '\r' && data[1] == '\n') && !(n == 1 && data[0] == '\n')) return n;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 && status >= 100) return n;  // an interim answer; the real head follows
  // Stays -1 when the answer announces no length; collect then enforces the limit alone.
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (t.request->body_limit_for) {
    const std::string type = content_type_of(t.curl);
    const auto limit = t.request->body_limit_for(
        HttpHead{status, type, announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt});
    if (!limit) {
      t.unread = true;
      // Ends the transfer with a libcurl error, which send_request turns into a normal response
      // because unread is set.
      return 0;
    }
    t.limit = *limit;
  }
  if (announced >= 0 && std::uint64_t(announced) > t.limit) {
    t.too_large = true;
    return 0;
  }
  t.head = true;
  return n;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked before the piece is used, so no byte past the limit is stored or forwarded. With a
  // limit of 16384 and 16000 received, a piece of 1000 fails; a body of exactly 16384 passes.
  if (t.received + n > t.limit) {
    t.too_large = true;
    return 0;  // ends the transfer
  }
  t.received += n;
  if (t.request->on_body_data) {
    if (!t.request->on_body_data(std::string_view(data, n))) {
      t.stopped = true;
      return 0;
    }
  } else {
    t.body.append(data, n);
  }
  // Told only about pieces that were accepted.
  if (t.request->on_body_chunk) t.request->on_body_chunk(n);
  return n;
}

// Installed only when keep_going is set, so it is called without a check. A nonzero return makes
// libcurl abort.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->keep_going()) return 0;
  t.stopped = true;
  return 1;
}

}  // namespace

// Affects requests that start later; running ones hold their own copy.
void set_transport_override(std::optional<TransportOverride> override) {
  std::lock_guard lock(override_mutex);
  transport_override = std::move(override);
}

std::optional<WebAddress> parse_web_address(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Gives nothing for a part the URL lacks, which lets the lines below tell an absent user or port
  // from a present one.
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  WebAddress a;
  a.scheme = part(CURLUPART_SCHEME).value_or("");
  a.host = part(CURLUPART_HOST).value_or("");
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : a.host) c = char(std::tolower(static_cast<unsigned char>(c)));
  a.path = part(CURLUPART_PATH).value_or("/");
  a.credentials = part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
  const auto port = part(CURLUPART_PORT);
  // Port 443 on https gives false, while 8443 on https or 443 on http gives true.
  a.explicit_port = port && !((a.scheme == "https" && *port == "443") || (a.scheme == "http" && *port == "80"));
  return a;
}

bool is_https_url(std::string_view url) {
  auto parts = url_parts(url);
  return parts && parts->scheme == "https" && !parts->host.empty();
}

// Compares the parsed host as a whole, so a name that merely begins with localhost does not match.
// libcurl keeps the brackets around an IPv6 host.
bool is_loopback_http_url(std::string_view url) {
  auto parts = url_parts(url);
  return parts && parts->scheme == "http" &&
         (parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "[::1]");
}

// Any answer that arrives whole is a success here, including a 404 or 500; callers must look at
// the status themselves.
Result<HttpResponse, HttpError> send_request(const HttpRequest& request) {
  const bool plain = request.loopback_http && is_loopback_http_url(request.url);
  if (!plain && !is_https_url(request.url))
    return Err{HttpError{HttpFailure::Address, "the service address must be https"}};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Err{HttpError{HttpFailure::Client, "libcurl could not start a transfer"}};
  CURL* c = curl.get();

  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // A header name with nothing after the colon removes that header, so libcurl does not wait for
  // an interim answer before sending a larger body.
  headers = curl_slist_append(headers, "Expect:");
  // libcurl keeps the pointer to a list without copying it, so both lists must live until the
  // transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  const auto override = current_override();
  curl_slist* connect_to = nullptr;
  if (override)
    for (const auto& entry : override->connect_to) connect_to = curl_slist_append(connect_to, entry.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_list(connect_to, curl_slist_free_all);

  Transfer transfer;
  transfer.curl = c;
  transfer.request = &request;
  transfer.limit = request.body_limit;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  // A redirect could carry a token to another host or over plain http.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Loopback hosts are reached directly even when the environment names a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // Keeps libcurl from using signals for time-outs, which would be unsound with requests running
  // on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT,
                   request.user_agent.empty() ? "quorvane/" QV_VERSION : request.user_agent.c_str());
  if (request.keep_going) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // libcurl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, head_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (request.method != "POST" && request.method != "GET")
    return Err{HttpError{HttpFailure::Client, "unsupported method " + request.method}};
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The body is not copied, so request.body must stay unchanged until the transfer returns. The
    // explicit size lets it contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // The POST options above attach the body; this changes only the method word on the wire.
    if (request.method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  }
  // Replaces the trusted certificate file; peer and host verification stay on.
  if (override && !override->ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, override->ca_file.c_str());
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to);

  const CURLcode code = curl_easy_perform(c);
  // The flags come before the result code, because a callback's abort would otherwise read as a
  // network failure.
  if (transfer.too_large)
    return Err{HttpError{HttpFailure::TooLarge,
                         "the response passed " + std::to_string(transfer.limit) + " bytes"}};
  if (transfer.stopped) return Err{HttpError{HttpFailure::Stopped, "stopped", transfer.head}};
  if (code != CURLE_OK && !transfer.unread)
    return Err{HttpError{HttpFailure::Network, *error ? std::string(error) : std::string(curl_easy_strerror(code)),
                         transfer.head}};
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.content_type = content_type_of(c);
  response.body_unread = transfer.unread;
  // Asks for the first such header of the last response. The value belongs to the handle, so it is
  // copied into the response.
  if (curl_header* h = nullptr; curl_easy_header(c, "Retry-After", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h)
    response.retry_after = h->value;
  response.body = std::move(transfer.body);
  return response;
}

std::string cut_detail(std::string_view text) {
  if (text.size() <= kErrorDetailLimit) return std::string(text);
  // Steps back while the first byte to be cut is a UTF-8 continuation byte. If a three-byte
  // character starts at 2046, the bytes at 2048 and 2047 are both continuations, so the cut falls
  // at 2046.
  std::size_t end = kErrorDetailLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\xe2\x80\xa6";
}

std::string_view reason_phrase(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (auto [code, phrase] : kPhrases)
    if (code == status) return phrase;
  // Like the phrases in the table, this text has static storage, so the returned view stays valid.
  return "<unknown status code>";
}

}  // namespace qv::services
