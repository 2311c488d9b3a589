// The AI-credit service: wallet, catalogue, quotes, jobs, purchases and the generated assets,
// reached with a short-lived hosted-AI token that the account's refresh token buys. The page
// never sees a credential: it names an allow-listed method and path, and every failure reaches
// it as one bare code "AI_CREDITS_<NAME>" (errors of the base address and the keyring keep
// their own texts). The access token lives in memory only and is never logged; the exchange
// that sends the refresh token for it goes over https only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "services/http_request.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {
class AppHandle;
}

namespace qv::services {

inline constexpr std::size_t kAiJsonLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kAiRequestBodyLimit = 65536;
inline constexpr std::size_t kAiImageLimit = 20 * 1024 * 1024;
inline constexpr std::size_t kAiVideoLimit = 64 * 1024 * 1024;
inline constexpr std::string_view kAiAssetEndpoint = "/v1/ai/assets/:id/content";

// One client per command call: its total time-out; redirects are never followed.
struct AiCreditClient {
  long timeout_seconds = 30;
};
Result<AiCreditClient> build_ai_credit_client(long timeout_seconds);

bool is_fixed_ai_endpoint(std::string_view path);
// 1 to 128 ASCII letters, digits, "-" and "_".
bool is_ai_identifier(std::string_view id);
// Whether `ai_credit_request` may send this method and path.
bool is_allowed_ai_request(std::string_view method, std::string_view path);
// https, or http to a loopback host; no user, password, query or fragment; the path replaces
// the base address's own.
Result<std::string> ai_credit_endpoint_url(std::string_view base, std::string_view path);
// Logs one warning with the endpoint's label (never its identifiers) and returns the code.
std::string report_ai_credit_failure(std::string_view endpoint, long status, std::string code);
// The JSON value of a 2xx answer, or the code its status and body give.
Result<json::Value> read_ai_credit_json(const HttpResponse& response, std::string_view endpoint);
// A failure of the transport (the answer never came, or broke off, or passed its limit).
std::string ai_transport_code(const HttpError& error);

// The hosted-AI access token for `expected_account`, from the cache or a fresh exchange.
Result<std::string> hosted_ai_access_token(AppHandle& app, const AiCreditClient& client, const std::string& base,
                                           std::string_view expected_account);

struct AuthorizedAiCall {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> json_body;  // compact JSON text
  // Chooses how much of a 2xx body to read from its type; nothing leaves it unread. Other
  // answers are read as JSON.
  std::function<std::optional<std::size_t>(std::string_view content_type)> success_limit_for;
};
// One call with the bearer token, under the shared credential gate until its answer is in; a
// 401 empties the cached session.
Result<HttpResponse> send_authorized_ai_request(AppHandle& app, const AiCreditClient& client,
                                                const AuthorizedAiCall& call, std::string_view expected_account);

// The command bodies; each answers compact JSON text.
Result<std::string> ai_credit_request(AppHandle& app, const std::string& method, const std::string& path,
                                      const std::optional<json::Value>& body, const std::string& expected_account);
Result<std::string> ai_credit_import_asset(AppHandle& app, const std::string& asset_id,
                                           const std::string& expected_account);
Result<std::string> ai_credit_upload_source(AppHandle& app, const std::string& image_b64,
                                            const std::string& expected_account);

struct AiSourcePng {
  Bytes bytes;
  std::uint32_t width = 0, height = 0;
};
// The page's PNG (base64, optionally as a PNG data URL), checked strictly and decoded once.
Result<AiSourcePng> decode_ai_source_png(const std::string& text);

// A generated video downloaded, checked to be MP4 and stored in the private generated-video
// folder under its content name.
struct StoredAiVideo {
  std::string path;
  std::string filename;
  std::uint64_t byte_len = 0;
};
Result<StoredAiVideo> download_ai_video(AppHandle& app, const std::string& asset_id,
                                        const std::string& expected_account);
// The "quorvane-generated-video" folder of the temporary folder, made 0700 and refused when it
// is a link or another user's.
Result<std::string> generated_video_dir();
// The part of a Content-Type header before its first ";", or nothing when it is not visible
// ASCII.
std::optional<std::string> media_type_of(std::string_view content_type);

}  // namespace qv::services
