/*
 * Sends requests to the AI-credit service for one expected account and turns the answers into JSON
 * text or error codes. A request is checked against a list of methods and paths, then sent under
 * the shared credential gate with an access token obtained in exchange for the stored refresh
 * token. That access token is cached in the application state with its account, its expiry and a
 * digest of the refresh token, and a 401 answer clears it. Callers build a client first, since
 * that step initialises curl.
 */
#include "services/ai_credits.hpp"

#include <curl/curl.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <shared_mutex>

#include "host/app_handle.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "services/account_signin.hpp"
#include "services/account_store.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"

namespace qv::services {

namespace {

constexpr std::string_view kAiTarget = "quorvane::ai_credits";
constexpr std::string_view kSessionPath = "/desktop/auth/ai-session";

// The list has two uses: these paths are logged as they are, and a 404 on one of them is read as
// the service being unavailable, not as a missing item. It grants no access; is_allowed_ai_request
// keeps its own lists.
constexpr std::string_view kFixedEndpoints[] = {"/desktop/auth/ai-session",
                                                "/v1/ai/billing/checkouts",
                                                "/v1/ai/wallet",
                                                "/v1/ai/ledger",
                                                "/v1/ai/quotes",
                                                "/v1/ai/consent",
                                                "/v1/ai/catalog",
                                                "/v1/ai/sources",
                                                "/v1/ai/billing/offers",
                                                "/v1/ai/billing/portal",
                                                "/v1/ai/jobs"};

// The codes the failure log writes by name; any other is logged as REQUEST_FAILED.
constexpr std::string_view kLoggedCodes[] = {"AI_CREDITS_NETWORK",
                                             "AI_CREDITS_INVALID_RESPONSE",
                                             "AI_CREDITS_RESPONSE_TOO_LARGE",
                                             "AI_CREDITS_SERVICE_UNAVAILABLE",
                                             "AI_CREDITS_NOT_FOUND",
                                             "AI_CREDITS_RATE_LIMITED",
                                             "AI_CREDITS_AUTH_REQUIRED",
                                             "AI_CREDITS_REQUEST_FAILED",
                                             "AI_CREDITS_INTERNAL_SERVER_ERROR",
                                             "AI_CREDITS_AI_CONSENT_REQUIRED",
                                             "AI_CREDITS_INVALID_AI_CONSENT",
                                             "AI_CREDITS_AI_RATE_LIMITED",
                                             "AI_CREDITS_AI_AUTH_REQUIRED",
                                             "AI_CREDITS_AUTH_FAILED",
                                             "AI_CREDITS_AUTH_NOT_CONFIGURED",
                                             "AI_CREDITS_INSUFFICIENT_CREDITS",
                                             "AI_CREDITS_WALLET_SUSPENDED",
                                             "AI_CREDITS_HOSTED_AI_UNAVAILABLE",
                                             "AI_CREDITS_AI_CHECKOUT_UNAVAILABLE",
                                             "AI_CREDITS_JOB_NOT_FOUND",
                                             "AI_CREDITS_INPUT_ASSET_NOT_FOUND",
                                             "AI_CREDITS_ASSET_NOT_FOUND",
                                             "AI_CREDITS_ASSET_EXPIRED"};

// Keeps ids out of the log: "/v1/ai/jobs/abc/cancel" is written as "/v1/ai/jobs/:id/cancel", and a
// path of no known shape as "unknown".
std::string endpoint_label(std::string_view path) {
  if (is_fixed_ai_endpoint(path)) return std::string(path);
  if (path.starts_with("/v1/ai/assets/")) return std::string(kAiAssetEndpoint);
  if (path.starts_with("/v1/ai/jobs/")) return path.ends_with("/cancel") ? "/v1/ai/jobs/:id/cancel" : "/v1/ai/jobs/:id";
  if (path.size() > 24 && path.starts_with("/v1/ai/billing/checkouts/")) return "/v1/ai/billing/checkouts/:id";
  return "unknown";
}

// Accepts 1 to 99 letters, digits or underscores, so a sentence sent by the service can't become
// part of an error code. The loop uses unsigned char because isalnum is undefined for negative
// values.
bool usable_code(std::string_view code) {
  if (code.empty() || code.size() > 99) return false;
  for (unsigned char c : code)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

// The first of the three keys that holds a string decides. An object under "error" is skipped and
// "code" is tried next, but a string such as "Not allowed" ends the search with nothing, because
// of its space.
std::optional<std::string> service_code(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : {"error", "code", "errorCode"}) {
    const json::Value* v = value.find(key);
    if (!v || !v->is_string()) continue;
    if (!usable_code(*v->as_string())) return std::nullopt;
    return *v->as_string();
  }
  return std::nullopt;
}

// The fallback for answers that carry no usable code of their own; the caller adds the
// "AI_CREDITS_" prefix.
std::string status_code(long status, std::string_view endpoint) {
  if (status == 401) return "AUTH_REQUIRED";
  if (status == 404) return is_fixed_ai_endpoint(endpoint) ? "SERVICE_UNAVAILABLE" : "NOT_FOUND";
  if (status == 429) return "RATE_LIMITED";
  if (status >= 500 && status <= 599) return "SERVICE_UNAVAILABLE";
  return "REQUEST_FAILED";
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Lets the cache tell whether the refresh token has changed without holding a second copy of it.
std::array<std::uint8_t, 32> digest_of(std::string_view text) {
  std::array<std::uint8_t, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

Status<> check_hosted_ai_account(std::string_view cached, std::string_view expected) {
  // An empty account id is refused even when the expected one is empty too, so two missing values
  // don't count as a match.
  if (cached.empty() || cached != expected) return Err{std::string("AI_CREDITS_ACCOUNT_CHANGED")};
  return ok_unit;
}

struct UrlHandle {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u{curl_url(), curl_url_cleanup};
  // Curl allocates the text, so it is copied and then released with curl_free. An absent part and
  // a failed read both give nothing.
  std::optional<std::string> get(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

// The settings common to these requests; callers add the headers and the body. The JSON limit
// holds unless a limit function is set as well.
HttpRequest ai_request(const AiCreditClient& client, std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.loopback_http = true;
  r.timeout_seconds = client.timeout_seconds;
  r.body_limit = kAiJsonLimit;
  return r;
}

// Why a session answer is refused; nothing when it holds the three fields.
struct SessionAnswer {
  std::string account_id, access_token;
  std::int64_t expires_at = 0;
};
// Checks only that the fields are present and of the right type. An empty token, a past expiry or
// another account is for the caller to refuse.
std::optional<SessionAnswer> read_session_answer(const json::Value& v) {
  const json::Value *account = v.find("accountId"), *token = v.find("accessToken"), *expires = v.find("expiresAt");
  if (!account || !account->is_string() || !token || !token->is_string() || !expires) return std::nullopt;
  const auto at = expires->as_i64();
  if (!at) return std::nullopt;
  return SessionAnswer{*account->as_string(), *token->as_string(), *at};
}

// Takes the same lock that hosted_ai_access_token holds while it works, so it is called after that
// function has returned. If the lock fails, the cache stays as it is.
void forget_session(AppHandle& app) {
  if (auto session = app.state().get<AiCreditSession>().hosted_session.lock(); session.ok()) (*session)->reset();
}

}  // namespace

Result<AiCreditClient> build_ai_credit_client(long timeout_seconds) {
  // A local static is initialised once even when threads arrive together. The outcome is
  // remembered, so after a failure each later call fails too.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return Err{std::string("AI_CREDITS_NETWORK")};
  return AiCreditClient{timeout_seconds};
}

bool is_fixed_ai_endpoint(std::string_view path) {
  for (auto p : kFixedEndpoints)
    if (p == path) return true;
  return false;
}

// Checked ids go into paths and file names unescaped, which is why slashes, dots and percent signs
// are refused: "job_12-a" passes, "a/b" doesn't.
bool is_ai_identifier(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// A path must equal a listed one or be a listed prefix followed by one valid id. The session and
// source-upload paths are on neither list, so ai_credit_request can't be used to reach them.
bool is_allowed_ai_request(std::string_view method, std::string_view path) {
  static constexpr std::string_view kGets[] = {"/v1/ai/wallet",  "/v1/ai/ledger",         "/v1/ai/consent",
                                               "/v1/ai/catalog", "/v1/ai/billing/offers", "/v1/ai/jobs"};
  static constexpr std::string_view kPosts[] = {"/v1/ai/jobs", "/v1/ai/quotes", "/v1/ai/consent",
                                                "/v1/ai/billing/portal", "/v1/ai/billing/checkouts"};
  auto after = [&](std::string_view prefix, std::string_view suffix = {}) {
    // The length test keeps prefix and suffix from overlapping. "/v1/ai/jobs/cancel" begins with
    // the 12-character prefix and ends with the 7-character suffix, but has only 18 characters;
    // without the test the subtraction below would wrap around.
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size())
      return false;
    return is_ai_identifier(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
  };
  if (method == "GET") {
    for (auto p : kGets)
      if (p == path) return true;
    return after("/v1/ai/jobs/") || after("/v1/ai/billing/checkouts/");
  }
  if (method == "POST") {
    for (auto p : kPosts)
      if (p == path) return true;
    return after("/v1/ai/jobs/", "/cancel");
  }
  return false;
}

Result<std::string> ai_credit_endpoint_url(std::string_view base, std::string_view path) {
  const Err<std::string> bad{std::string("AI_CREDITS_ENDPOINT")};
  UrlHandle url;
  if (!url.u || curl_url_set(url.u.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) return bad;
  // The base may carry no user name, password, query or fragment, since each would otherwise
  // survive into the final URL.
  if (url.get(CURLUPART_USER) || url.get(CURLUPART_PASSWORD) || url.get(CURLUPART_QUERY) || url.get(CURLUPART_FRAGMENT))
    return bad;
  const auto scheme = url.get(CURLUPART_SCHEME), host = url.get(CURLUPART_HOST);
  if (!scheme || !host) return bad;
  // Curl returns an IPv6 host with its brackets, so the comparison includes them.
  const bool loopback = *host == "localhost" || *host == "127.0.0.1" || *host == "[::1]";
  if (!(*scheme == "https" || (*scheme == "http" && loopback))) return bad;
  // The path must start with exactly one slash. The listed characters could begin a query, a
  // fragment or an escape, or be read as another separator.
  if (path.empty() || path.front() != '/' || (path.size() > 1 && path[1] == '/') ||
      path.find_first_of("?#%\\") != std::string_view::npos)
    return bad;
  if (curl_url_set(url.u.get(), CURLUPART_PATH, std::string(path).c_str(), 0) != CURLUE_OK) return bad;
  auto out = url.get(CURLUPART_URL);
  if (!out) return bad;
  return *out;
}

std::string report_ai_credit_failure(std::string_view endpoint, long status, std::string code) {
  // The log gets a code from the fixed list or this general one, while the caller gets its own
  // code back unchanged. A status of 0 stands for a request that got no answer.
  std::string_view logged = "AI_CREDITS_REQUEST_FAILED";
  for (auto c : kLoggedCodes)
    if (c == code) logged = c;
  log::warn(kAiTarget, "managed AI request failed",
            {{"endpoint", endpoint_label(endpoint)}, {"status", status}, {"code", logged}});
  return code;
}

std::string ai_transport_code(const HttpError& error) {
  return error.kind == HttpFailure::TooLarge ? "AI_CREDITS_RESPONSE_TOO_LARGE" : "AI_CREDITS_NETWORK";
}

// Gives the parsed body of a 2xx answer; every other outcome is logged here and returned as a
// code, so callers don't log it again.
Result<json::Value> read_ai_credit_json(const HttpResponse& response, std::string_view endpoint) {
  auto parsed = json::parse(response.body);
  const long status = response.status;
  if (status >= 200 && status <= 299) {
    // An empty body counts as invalid even with a 2xx status.
    if (!parsed.ok() || response.body.empty())
      return Err{report_ai_credit_failure(endpoint, status, "AI_CREDITS_INVALID_RESPONSE")};
    return std::move(parsed).value();
  }
  std::optional<std::string> code;
  if (parsed.ok() && !response.body.empty()) code = service_code(*parsed);
  if (!code) code = status_code(status, endpoint);
  // The service's own NOT_FOUND is treated like a bare 404. On "/v1/ai/wallet" it becomes
  // AI_CREDITS_SERVICE_UNAVAILABLE, on "/v1/ai/jobs/abc" it stays AI_CREDITS_NOT_FOUND, and a
  // longer code such as JOB_NOT_FOUND is left alone.
  if (*code == "NOT_FOUND" && is_fixed_ai_endpoint(endpoint)) code = "SERVICE_UNAVAILABLE";
  return Err{report_ai_credit_failure(endpoint, status, "AI_CREDITS_" + *code)};
}

// Returns the cached access token if it still fits, or trades the refresh token for a new one.
// Both callers already hold the credential gate in shared mode.
Result<std::string> hosted_ai_access_token(AppHandle& app, const AiCreditClient& client, const std::string& base,
                                           std::string_view expected_account) {
  // Read on every call, even when a cached token is still valid, so that a sign-out or a new
  // sign-in takes effect at once.
  auto refresh = load_refresh_token();
  if (!refresh.ok()) return Err{refresh.error()};
  if (!*refresh) return Err{std::string("AI_CREDITS_AUTH_REQUIRED")};
  const auto digest = digest_of(**refresh);
  // Held until the function returns, across the network request too. Calls that arrive together
  // wait here and can then use the token the first one fetched.
  auto session = app.state().get<AiCreditSession>().hosted_session.lock();
  if (!session.ok()) return Err{session.error()};
  std::optional<HostedAiSession>& cached = **session;
  const std::int64_t now = unix_now();
  // The margin keeps a token from expiring on its way. With now at 1000, an expiry of 1031 is used
  // and 1030 is not. A changed digest means the token came from another refresh token.
  if (cached && cached->expires_at > now + 30 && cached->refresh_digest == digest) {
    if (auto same = check_hosted_ai_account(cached->account_id, expected_account); !same.ok()) return Err{same.error()};
    return cached->access_token;
  }
  // Dropped before the exchange, so a failure below leaves no outdated session behind.
  cached.reset();
  auto url = ai_credit_endpoint_url(base, kSessionPath);
  if (!url.ok()) return Err{url.error()};
  HttpRequest request = ai_request(client, "POST", *url);
  // The refresh token itself travels here: never over plain http, not even to loopback.
  if (!is_https_url(*url)) return Err{std::string("AI_CREDITS_ENDPOINT")};
  request.headers = {"Content-Type: application/json"};
  // Writing the token as a JSON value adds the quotes and any escapes it needs.
  request.body = "{\"refreshToken\":" + json::write_compact(json::Value(**refresh)) + "}";
  auto sent = send_request(request);
  // Overwrites the request's copy of the refresh token once it has been sent, before the outcome
  // is looked at, so the error path is covered as well.
  std::fill(request.body.begin(), request.body.end(), '\0');
  if (!sent.ok()) {
    const std::string code = ai_transport_code(sent.error());
    return Err{report_ai_credit_failure(kSessionPath, 0, code)};
  }
  auto value = read_ai_credit_json(*sent, kSessionPath);
  if (!value.ok()) return Err{value.error()};
  auto answer = read_session_answer(*value);
  if (!answer) return Err{std::string("AI_CREDITS_INVALID_RESPONSE")};
  // The 30-second margin isn't applied here: a new token with 20 seconds left is returned for this
  // call, but the next call will fetch another.
  if (answer->access_token.empty() || answer->expires_at <= now) return Err{std::string("AI_CREDITS_AUTH_REQUIRED")};
  // Must come before the assignment below, so that a token for another account is neither cached
  // nor returned.
  if (auto same = check_hosted_ai_account(answer->account_id, expected_account); !same.ok()) return Err{same.error()};
  cached = HostedAiSession{answer->access_token, digest, answer->account_id, answer->expires_at};
  return answer->access_token;
}

// Returns whatever answer arrives, error statuses included; turning those into codes is left to
// the caller.
Result<HttpResponse> send_authorized_ai_request(AppHandle& app, const AiCreditClient& client,
                                                const AuthorizedAiCall& call, std::string_view expected_account) {
  // Shared mode lets several requests run together, while a holder in exclusive mode has to wait
  // until they finish. It covers the sending too, not just the reading of the token.
  std::shared_lock gate(app.state().get<AuthCredentialGate>().lock);
  auto base = auth_backend_base_url();
  if (!base.ok()) return Err{base.error()};
  auto token = hosted_ai_access_token(app, client, *base, expected_account);
  if (!token.ok()) return Err{token.error()};
  auto url = ai_credit_endpoint_url(*base, call.path);
  if (!url.ok()) return Err{url.error()};
  HttpRequest request = ai_request(client, call.method, *url);
  // Must stay the first header: the clearing after the send finds it at index 0.
  request.headers.push_back("Authorization: Bearer " + *token);
  if (call.json_body) {
    request.headers.push_back("Content-Type: application/json");
    request.body = *call.json_body;
  }
  if (call.success_limit_for)
    request.body_limit_for = [&call](const HttpHead& head) -> std::optional<std::size_t> {
      // An error answer is JSON whatever was asked for, so it gets the JSON limit. Without this, a
      // failed video download could have its error text refused for its content type.
      if (head.status < 200 || head.status > 299) return kAiJsonLimit;
      return call.success_limit_for(head.content_type);
    };
  auto sent = send_request(request);
  std::fill(request.headers[0].begin(), request.headers[0].end(), '\0');
  if (!sent.ok()) {
    const std::string code = ai_transport_code(sent.error());
    // A body that passed its limit is the caller's to report.
    if (code == "AI_CREDITS_NETWORK") return Err{report_ai_credit_failure(call.path, 0, code)};
    return Err{code};
  }
  // The 401 is still handed back and nothing is sent again; only the next call gets a fresh token.
  if (sent->status == 401) forget_session(app);
  return std::move(sent).value();
}

Result<std::string> ai_credit_request(AppHandle& app, const std::string& method, const std::string& path,
                                      const std::optional<json::Value>& body, const std::string& expected_account) {
  if (!is_allowed_ai_request(method, path)) return Err{std::string("AI_CREDITS_REQUEST_NOT_ALLOWED")};
  AuthorizedAiCall call;
  call.method = method;
  call.path = path;
  // A JSON null is treated like no body at all, so neither a body nor a content type is sent.
  if (body && !body->is_null()) {
    call.json_body = json::write_compact(*body);
    // Measured on the text that will be sent, and before a token is fetched.
    if (call.json_body->size() > kAiRequestBodyLimit) return Err{std::string("AI_CREDITS_REQUEST_TOO_LARGE")};
  }
  auto client = build_ai_credit_client(30);
  if (!client.ok()) return Err{client.error()};
  auto response = send_authorized_ai_request(app, *client, call, expected_account);
  if (!response.ok()) {
    // The sender leaves this one code unlogged, so it is logged here; other errors are passed on
    // as they are.
    if (response.error() == "AI_CREDITS_RESPONSE_TOO_LARGE")
      return Err{report_ai_credit_failure(path, 0, response.error())};
    return Err{response.error()};
  }
  // Parsed to check the answer and to turn failures into codes; the parsed value itself is not
  // what gets returned.
  auto value = read_ai_credit_json(*response, path);
  if (!value.ok()) return Err{value.error()};
  // The service's own text, so that its key order reaches the page as sent.
  std::string_view text = response->body;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return std::string(text);
}

}  // namespace qv::services
