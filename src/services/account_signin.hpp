// Browser sign-in against the account service: the start of a flow, the exchange of the
// callback for a session, refresh and sign-out. Every request is a POST of a JSON body to the
// https base address; the credentials travel in the body, never in a header or the URL.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv {
class AppHandle;
}

namespace qv::services {

// The environment variable that names the account service's https origin.
inline constexpr std::string_view kAccountServiceSetting = "QUORVANE_ACCOUNT_SERVICE_URL";
inline constexpr std::string_view kDefaultAccountService = "https://account.quorvane.app";

enum class AuthErrorContext { General, CodeExchange, Refresh };

// The setting trimmed of white space and trailing slashes; fails when nothing is left.
Result<std::string> auth_backend_base_url();
// Fails unless the base address begins with exactly "https://".
Result<std::string> auth_backend_url(std::string_view base, std::string_view path);
// "<code>:<status> <reason>[: <trimmed body>]", the body cut to the error-detail limit.
std::string auth_status_error(long status, std::string_view body, AuthErrorContext context);
// The 2xx body of a POST to the sign-in path, or the error text.
Result<std::string> post_auth_request(std::string_view path, std::string body, AuthErrorContext context);

// The command bodies; each answers compact JSON text in the record's own key order.
Result<std::string> start_auth_sign_in();
Result<std::string> complete_auth_callback(AppHandle& app, const std::string& flow_id, const std::string& state,
                                           const std::string& callback);
Result<std::string> refresh_auth_session(AppHandle& app);
Result<std::string> sign_out_auth_session(AppHandle& app);

}  // namespace qv::services
