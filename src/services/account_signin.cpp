/*
 * Signs the desktop app in and out of its account service and keeps the saved credentials in step
 * with the answers. Each operation posts a small JSON body, turns a failure into text with an
 * "AUTH_...:" prefix that tells its kind, and returns JSON text on success. Completing a sign-in
 * and refreshing share keep_session, which stores the new refresh token and updates the analytics
 * account. Completing, refreshing and signing out hold one exclusive lock from the app's state
 * across both the request and the storage change, so they cannot interleave; starting a sign-in
 * stores nothing and takes no lock.
 */
#include "services/account_signin.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "host/app_handle.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "services/account_store.hpp"
#include "services/analytics_account.hpp"
#include "services/http_request.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"
#include "utils/random.hpp"

namespace qv::services {

namespace {

struct AuthStartResponse {
  std::string flow_id, state, auth_url, expires_at;
};
struct AuthAccountPayload {
  std::string id, email, display_name;
  std::optional<std::string> avatar_url;
};
struct AuthSessionPayload {
  AuthAccountPayload account;
  std::string signed_in_at;
};
// What the service answers to complete and refresh. It carries the refresh token, so it is not
// what callers get back; see AuthSessionResult.
struct AuthBackendSessionBundle {
  AuthSessionPayload session;
  std::string refresh_token;
};
// The reply to callers: the session without the refresh token.
struct AuthSessionResult {
  AuthSessionPayload session;
};

// The pointer argument is unused and only selects the overload by type. The description is built
// on the first call and shared afterwards; it ties each member to its camel-case JSON key.
const json::RecordDesc& record_desc(const AuthStartResponse*) {
  using R = AuthStartResponse;
  static const json::RecordDesc d = json::record<R>(
      "AuthStartResponse", {json::field<&R::flow_id>("flowId"), json::field<&R::state>("state"),
                            json::field<&R::auth_url>("authUrl"), json::field<&R::expires_at>("expiresAt")});
  return d;
}
const json::RecordDesc& record_desc(const AuthAccountPayload*) {
  using R = AuthAccountPayload;
  static const json::RecordDesc d = json::record<R>(
      "AuthAccountPayload", {json::field<&R::id>("id"), json::field<&R::email>("email"),
                             json::field<&R::display_name>("displayName"), json::field<&R::avatar_url>("avatarUrl")});
  return d;
}
const json::RecordDesc& record_desc(const AuthSessionPayload*) {
  using R = AuthSessionPayload;
  static const json::RecordDesc d = json::record<R>(
      "AuthSessionPayload", {json::field<&R::account>("account"), json::field<&R::signed_in_at>("signedInAt")});
  return d;
}
const json::RecordDesc& record_desc(const AuthBackendSessionBundle*) {
  using R = AuthBackendSessionBundle;
  static const json::RecordDesc d = json::record<R>(
      "AuthBackendSessionBundle",
      {json::field<&R::session>("session"), json::field<&R::refresh_token>("refreshToken")});
  return d;
}
const json::RecordDesc& record_desc(const AuthSessionResult*) {
  using R = AuthSessionResult;
  static const json::RecordDesc d = json::record<R>("AuthSessionResult", {json::field<&R::session>("session")});
  return d;
}

// The range from tab to carriage return also covers newline, vertical tab and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Parses an answer into T. A body that does not fit is reported as a backend fault, with the
// parser's message shortened by cut_detail.
template <class T>
Result<T> read_answer(const std::string& body) {
  auto record = json::from_text<T>(body);
  if (!record.ok()) return Err{"AUTH_BACKEND:Invalid auth response: " + cut_detail(record.error().display())};
  return std::move(record).value();
}

Result<std::string> send_auth(const std::string& url, std::string body, AuthErrorContext context) {
  HttpRequest request;
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = std::move(body);
  auto response = send_request(request);
  // No usable response. An answer that is too large still means the service was reached, so it
  // counts as a backend fault and not a network one.
  if (!response.ok()) {
    if (response.error().kind == HttpFailure::TooLarge)
      return Err{"AUTH_BACKEND:Invalid auth response: " + response.error().detail};
    return Err{"AUTH_NETWORK:" + response.error().detail};
  }
  // Only 2xx is success; any other status, redirects included, becomes an error text.
  if (response->status >= 200 && response->status <= 299) return std::move(response->body);
  return Err{auth_status_error(response->status, response->body, context)};
}

// A compact object with its members in the order given (a parsed object keeps byte order).
std::string object_text(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // Past the opening brace, a size above 1 means a member has already been written and a comma
    // is due.
    if (out.size() > 1) out += ',';
    // Keys and values go through the JSON writer, so quotes or backslashes in a callback or token
    // are escaped.
    out += json::write_compact(json::Value(key)) + ":" + json::write_compact(json::Value(value));
  }
  return out + "}";
}

std::string token_body(const std::string& token) { return object_text({{"refreshToken", token}}); }

std::string session_reply(const AuthSessionPayload& session) { return json::to_compact(AuthSessionResult{session}); }

// The one lock over the stored credentials. Callers here take it exclusively and must hold it
// until storage and analytics agree.
std::shared_mutex& credential_gate(AppHandle& app) { return app.state().get<AuthCredentialGate>().lock; }

// What complete and refresh do once the service answered with a session.
Result<std::string> keep_session(AppHandle& app, const AuthBackendSessionBundle& bundle) {
  // Runs before the new token is stored and the new account is set, so analytics for a different
  // earlier account is reset first.
  reset_analytics_on_account_change(app, bundle.session.account.id);
  // A token that cannot be stored fails the whole operation, and the analytics account is then not
  // set.
  if (auto stored = store_refresh_token(bundle.refresh_token); !stored.ok()) return Err{stored.error()};
  set_analytics_account(app, bundle.session.account.id, bundle.refresh_token);
  return session_reply(bundle.session);
}

// Drops the local session when there is no token or the service refuses it. Failures are only
// logged, since the caller already has an error to return. The logged reason stops at its first
// colon, so "AUTH_REFRESH_REJECTED:401 ..." is logged as "AUTH_REFRESH_REJECTED", without any text
// from the response.
void clear_session_after_rejection(AppHandle& app, const std::string& reason) {
  reset_analytics_on_sign_out(app);
  auto path = auth_session_file_path();
  auto cleared = path.ok() ? clear_stored_session(*path, kAuthKeychainService) : Status<>(Err{path.error()});
  // The reason is one of our own error texts: it names the status, never a token.
  if (!cleared.ok())
    log::warn("quorvane::auth", "failed to clear local auth state after refresh rejection",
              {{"reason", cut_detail(reason.substr(0, reason.find(':')))}, {"error", cleared.error()}});
}

}  // namespace

Result<std::string> auth_backend_base_url() {
  const char* set = std::getenv(std::string(kAccountServiceSetting).c_str());
  // The default applies only when the variable is unset. One that is set but blank, or holds
  // nothing but slashes, ends in the AUTH_UNCONFIGURED error below.
  std::string_view base = trim(set ? std::string_view(set) : kDefaultAccountService);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return Err{"AUTH_UNCONFIGURED:Set " + std::string(kAccountServiceSetting) + " to enable sign in."};
  // Copied because the view may point into the process environment. Trailing slashes are gone by
  // now, since the paths appended later begin with one.
  return std::string(base);
}

Result<std::string> auth_backend_url(std::string_view base, std::string_view path) {
  // Checked before any request is built, because the bodies carry refresh tokens and sign-in
  // callbacks. The match is case-sensitive.
  if (!base.starts_with("https://"))
    return Err{std::string("AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev).")};
  return std::string(base) + std::string(path);
}

// Builds prefix, status, reason phrase and, unless the body is blank, its shortened text. A 401 in
// the Refresh context with the body "expired" starts with "AUTH_REFRESH_REJECTED:401 " and ends
// with ": expired".
std::string auth_status_error(long status, std::string_view body, AuthErrorContext context) {
  const std::string_view trimmed = trim(body);
  std::string detail = std::to_string(status) + " " + std::string(reason_phrase(status));
  if (!trimmed.empty()) detail += ": " + cut_detail(trimmed);
  std::string_view prefix = "AUTH_BACKEND:";
  // Only these two statuses depend on the context. A 500 during a refresh stays "AUTH_BACKEND:",
  // which refresh_auth_session does not treat as a lost session.
  if (status == 401 || status == 403)
    prefix = context == AuthErrorContext::General        ? "AUTH_FORBIDDEN:"
             : context == AuthErrorContext::CodeExchange ? "AUTH_INVALID_CODE:"
                                                         : "AUTH_REFRESH_REJECTED:";
  return std::string(prefix) + detail;
}

Result<std::string> post_auth_request(std::string_view path, std::string body, AuthErrorContext context) {
  auto base = auth_backend_base_url();
  if (!base.ok()) return Err{base.error()};
  auto url = auth_backend_url(*base, path);
  if (!url.ok()) return Err{url.error()};
  return send_auth(*url, std::move(body), context);
}

Result<std::string> start_auth_sign_in() {
  const std::string state = uuid_v4();
  auto answer = post_auth_request(
      "/desktop/auth/start",
      object_text({{"app", "quorvane"}, {"client", "desktop"}, {"state", state}, {"callbackScheme", "quorvane"}}),
      AuthErrorContext::General);
  if (!answer.ok()) return answer;
  // Parsing and writing the answer again checks its shape and passes on just the four known
  // fields.
  auto start = read_answer<AuthStartResponse>(*answer);
  if (!start.ok()) return Err{start.error()};
  return json::to_compact(*start);
}

Result<std::string> complete_auth_callback(AppHandle& app, const std::string& flow_id, const std::string& state,
                                           const std::string& callback) {
  // Held across the exchange and the storing, so a refresh or sign-out cannot run between them and
  // leave a mix of two sessions.
  std::unique_lock gate(credential_gate(app));
  auto answer = post_auth_request("/desktop/auth/complete",
                                  object_text({{"flowId", flow_id}, {"state", state}, {"callback", callback}}),
                                  AuthErrorContext::CodeExchange);
  if (!answer.ok()) return answer;
  auto bundle = read_answer<AuthBackendSessionBundle>(*answer);
  if (!bundle.ok()) return Err{bundle.error()};
  return keep_session(app, *bundle);
}

Result<std::string> refresh_auth_session(AppHandle& app) {
  std::unique_lock gate(credential_gate(app));
  // Read before the token, so an unconfigured service returns early and leaves the saved session
  // untouched.
  auto base = auth_backend_base_url();
  if (!base.ok()) return Err{base.error()};
  auto token = load_refresh_token();
  if (!token.ok()) return Err{token.error()};
  // Loading worked but nothing is saved, which means signed out: the rest of the local session is
  // cleared as well. A failed load returns above without clearing anything.
  if (!*token) {
    clear_session_after_rejection(app, "missing refresh token");
    return Err{std::string("AUTH_SIGNED_OUT:No saved account session. Sign in from Settings.")};
  }
  auto url = auth_backend_url(*base, "/desktop/auth/refresh");
  if (!url.ok()) return Err{url.error()};
  auto answer = send_auth(*url, token_body(**token), AuthErrorContext::Refresh);
  Result<AuthBackendSessionBundle> bundle =
      answer.ok() ? read_answer<AuthBackendSessionBundle>(*answer) : Result<AuthBackendSessionBundle>(Err{answer.error()});
  if (!bundle.ok()) {
    // Only a refusal ends the local session. Network failures, other statuses and unreadable
    // answers keep the saved token, so a later refresh can try again.
    if (bundle.error().starts_with("AUTH_REFRESH_REJECTED:") || bundle.error().starts_with("AUTH_SIGNED_OUT:"))
      clear_session_after_rejection(app, bundle.error());
    return Err{bundle.error()};
  }
  return keep_session(app, *bundle);
}

Result<std::string> sign_out_auth_session(AppHandle& app) {
  // Done at once, without waiting for a request that may be holding the lock.
  reset_analytics_on_sign_out(app);
  std::unique_lock gate(credential_gate(app));
  // Repeated under the lock, because a complete or refresh that held it in the meantime may have
  // set the analytics account again through keep_session.
  reset_analytics_on_sign_out(app);
  auto token = load_refresh_token();
  if (!token.ok()) return Err{token.error()};
  // The service is told when it can be; signing out here never depends on it.
  if (*token) (void)post_auth_request("/desktop/auth/sign-out", token_body(**token), AuthErrorContext::General);
  auto path = auth_session_file_path();
  if (!path.ok()) return Err{path.error()};
  if (auto cleared = clear_stored_session(*path, kAuthKeychainService); !cleared.ok()) return Err{cleared.error()};
  // The JSON text for null, as the other operations also reply with JSON text.
  return std::string("null");
}

}  // namespace qv::services
