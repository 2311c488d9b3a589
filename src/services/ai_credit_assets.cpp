// The AI-credit commands that carry images and videos: the source upload, and the import of
// what a finished job generated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <shared_mutex>

#include "host/app_handle.hpp"
#include "image/decode.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "services/account_signin.hpp"
#include "services/ai_credits.hpp"
#include "state/asset_store.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"
#include "text/svg_asset.hpp"
#include "utils/atomic_file.hpp"
#include "utils/base64.hpp"
#include "utils/digest.hpp"

namespace qv::services {

namespace {

constexpr std::string_view kPngDataUrl = "data:image/png;base64,";
// Four base64 characters carry three bytes, so text of this length decodes to at most 20971521
// bytes. The decoded size is checked again against kAiImageLimit.
constexpr std::size_t kSourceTextLimit = 27962028;
constexpr std::string_view kSourcesPath = "/v1/ai/sources";

Err<std::string> code(std::string_view c) { return Err{std::string(c)}; }

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reads four bytes, highest first: 0, 0, 4, 0 gives 1024. The caller must make sure that at + 4
// bytes exist. The casts come before the shifts because a byte of 128 or more shifted by 24 would
// not fit a signed int.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The id is joined in unescaped, so callers check it with is_ai_identifier first.
std::string asset_path(const std::string& id) { return "/v1/ai/assets/" + id + "/content"; }

// The error of a non-2xx download, or of a body that never came whole.
Result<HttpResponse> download(AppHandle& app, long timeout, const std::string& id, const std::string& expected,
                              std::function<std::optional<std::size_t>(std::string_view)> limit_for) {
  auto client = build_ai_credit_client(timeout);
  if (!client.ok()) return Err{client.error()};
  AuthorizedAiCall call;
  call.path = asset_path(id);
  // The function picks the size limit from the content type, and returns nothing for a type the
  // caller doesn't take.
  call.success_limit_for = std::move(limit_for);
  auto response = send_authorized_ai_request(app, *client, call, expected);
  if (!response.ok()) return response;
  if (response->status < 200 || response->status > 299) {
    // For a status outside 2xx this call logs the failure and returns an error, so the first
    // choice below is just a fallback.
    auto answer = read_ai_credit_json(*response, kAiAssetEndpoint);
    return Err{answer.ok() ? std::string("AI_CREDITS_INVALID_RESPONSE") : answer.error()};
  }
  if (response->body_unread) return code("AI_CREDITS_UNSUPPORTED_ASSET");
  return response;
}

// Also serves as the list of accepted image types: import uses the empty result to turn a download
// away.
std::optional<std::string_view> image_extension(std::string_view content_type) {
  const auto type = media_type_of(content_type);
  if (!type) return std::nullopt;
  if (*type == "image/png") return "png";
  if (*type == "image/jpeg") return "jpg";
  if (*type == "image/webp") return "webp";
  return std::nullopt;
}

bool is_mp4_type(std::string_view content_type) {
  const auto type = media_type_of(content_type);
  return type && *type == "video/mp4";
}

}  // namespace

// Gives the part before the first semicolon, with case and spaces as sent: "image/png; a=b"
// becomes "image/png". Callers compare the result exactly.
std::optional<std::string> media_type_of(std::string_view content_type) {
  if (content_type.empty()) return std::nullopt;
  // One control character other than tab, or one byte above 126, makes the whole header unusable.
  for (unsigned char c : content_type)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  // Without a semicolon find() gives npos, and substr then takes the whole text.
  return std::string(content_type.substr(0, content_type.find(';')));
}

// Accepts bare base64 or a PNG data URL, and goes from cheap checks to costly ones: text length,
// encoding, header fields, then a full decode. The result holds the bytes as sent, not a
// re-encoded picture.
Result<AiSourcePng> decode_ai_source_png(const std::string& text) {
  std::string_view payload = text;
  if (payload.starts_with(kPngDataUrl))
    payload.remove_prefix(kPngDataUrl.size());
  else if (payload.starts_with("data:"))
    return code("AI_CREDITS_INVALID_SOURCE");
  // Checked before decoding, so oversized text costs no work. Empty text gets the same code.
  if (payload.empty() || payload.size() > kSourceTextLimit) return code("AI_CREDITS_SOURCE_TOO_LARGE");
  const std::string b64(payload);
  auto bytes = base64_decode(b64);
  // Canonical only: the unused bits of the last symbol are zero.
  if (!bytes.ok() || base64_encode(*bytes) != b64) return code("AI_CREDITS_INVALID_SOURCE");
  if (bytes->size() > kAiImageLimit) return code("AI_CREDITS_SOURCE_TOO_LARGE");
  static constexpr std::uint8_t kSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};
  // A PNG starts with 8 signature bytes, then the first chunk's length at 8, its type at 12, the
  // width at 16 and the height at 20. The 24 bytes required here are exactly what these reads
  // need.
  if (bytes->size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes->begin()) ||
      be32(*bytes, 8) != 13 || std::string_view(reinterpret_cast<const char*>(bytes->data()) + 12, 4) != "IHDR")
    return code("AI_CREDITS_INVALID_SOURCE");
  const std::uint32_t width = be32(*bytes, 16), height = be32(*bytes, 20);
  // The sizes come from the header, so a small file that claims a huge picture is refused before
  // pixels are decoded. 64 and 2048 pass; 63 and 2049 don't.
  if (width < 64 || width > 2048 || height < 64 || height > 2048) return code("AI_CREDITS_SOURCE_DIMENSIONS");
  // The decoder must succeed and agree with the header, which shows that the picture data is there
  // and not just a plausible start.
  auto decoded = image::decode_image_bytes(*bytes, image::ImageFormat::Png);
  if (!decoded.ok() || decoded->width != width || decoded->height != height) return code("AI_CREDITS_INVALID_SOURCE");
  return AiSourcePng{std::move(bytes).value(), width, height};
}

// Builds its own request instead of using send_authorized_ai_request, because the body is raw PNG
// bytes and not JSON. The picture is checked before the lock is taken or a token is asked for.
Result<std::string> ai_credit_upload_source(AppHandle& app, const std::string& image_b64,
                                            const std::string& expected_account) {
  auto source = decode_ai_source_png(image_b64);
  if (!source.ok()) return Err{source.error()};
  auto client = build_ai_credit_client(120);
  if (!client.ok()) return Err{client.error()};
  // Held across the upload and the check of its answer.
  std::shared_lock gate(app.state().get<AuthCredentialGate>().lock);
  auto base = auth_backend_base_url();
  if (!base.ok()) return Err{base.error()};
  auto token = hosted_ai_access_token(app, *client, *base, expected_account);
  if (!token.ok()) return Err{token.error()};
  auto url = ai_credit_endpoint_url(*base, kSourcesPath);
  if (!url.ok()) return Err{url.error()};
  HttpRequest request;
  request.url = *url;
  request.loopback_http = true;
  request.timeout_seconds = client->timeout_seconds;
  request.body_limit = kAiJsonLimit;
  request.headers.push_back("Authorization: Bearer " + *token);
  request.headers.push_back("Content-Type: image/png");
  request.body.assign(source->bytes.begin(), source->bytes.end());
  auto sent = send_request(request);
  if (!sent.ok()) return Err{report_ai_credit_failure(kSourcesPath, 0, ai_transport_code(sent.error()))};
  // A 401 means the cached access token was refused. Dropping it makes the next call fetch a new
  // one; this call isn't retried and still ends in an error below.
  if (sent->status == 401)
    if (auto session = app.state().get<AiCreditSession>().hosted_session.lock(); session.ok()) (*session)->reset();
  auto value = read_ai_credit_json(*sent, kSourcesPath);
  if (!value.ok()) return Err{value.error()};
  const json::Value *id = value->find("inputAssetId"), *width = value->find("width"), *height = value->find("height"),
                    *mime = value->find("mimeType"), *expires = value->find("expiresAt");
  // The order matters: each pointer and optional is tested before it is read. The answer must
  // repeat the size that was sent and expire later than now.
  const bool valid = id && id->is_string() && is_ai_identifier(*id->as_string()) && width && width->as_u64() &&
                     *width->as_u64() == source->width && height && height->as_u64() &&
                     *height->as_u64() == source->height && mime && mime->is_string() &&
                     *mime->as_string() == "image/png" && expires && expires->as_i64() &&
                     *expires->as_i64() > unix_seconds();
  if (!valid) return code("AI_CREDITS_INVALID_RESPONSE");
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // Only these five fields are passed on, in this order; other keys in the answer are dropped.
  for (auto& [key, v] : {std::pair<std::string_view, json::Value>{"inputAssetId", *id},
                         {"width", json::Value(source->width)},
                         {"height", json::Value(source->height)},
                         {"mimeType", json::Value("image/png")},
                         {"expiresAt", json::Value(*expires->as_i64())}}) {
    w.key(key);
    w.value(v);
  }
  w.end_object();
  return out;
}

Result<std::string> ai_credit_import_asset(AppHandle& app, const std::string& asset_id,
                                           const std::string& expected_account) {
  // The id becomes part of a URL path and a file name, so this check must come before both.
  if (!is_ai_identifier(asset_id)) return code("AI_CREDITS_INVALID_ASSET");
  auto response =
      download(app, 30, asset_id, expected_account, [](std::string_view type) -> std::optional<std::size_t> {
        if (!image_extension(type)) return std::nullopt;
        return kAiImageLimit;
      });
  if (!response.ok()) return Err{response.error()};
  // The extension is read without a test, which relies on the download having refused types that
  // image_extension doesn't know.
  const std::string name = "quorvane-ai-" + asset_id + "." + std::string(*image_extension(response->content_type));
  Bytes bytes(response->body.begin(), response->body.end());
  auto meta = import_image_asset_bytes(app.state().get<AssetStore>(), std::move(bytes), name);
  if (!meta.ok()) return Err{meta.error()};
  return json::to_compact(*meta);
}

Result<std::string> generated_video_dir() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const std::string dir = (tmp / "quorvane-generated-video").string();
  // An existing name is accepted here only because the checks after it decide whether it can be
  // used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return code("AI_CREDITS_ASSET_IMPORT");
  // In a shared temporary folder the name may be taken: only our own private folder will do.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return code("AI_CREDITS_ASSET_IMPORT");
  // Runs after the owner check. A folder of our own with mode 0755, for example, is narrowed to
  // 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return code("AI_CREDITS_ASSET_IMPORT");
  return dir;
}

Result<StoredAiVideo> download_ai_video(AppHandle& app, const std::string& asset_id,
                                        const std::string& expected_account) {
  if (!is_ai_identifier(asset_id)) return code("AI_CREDITS_INVALID_ASSET");
  auto response =
      download(app, 120, asset_id, expected_account, [](std::string_view type) -> std::optional<std::size_t> {
        if (!is_mp4_type(type)) return std::nullopt;
        return kAiVideoLimit;
      });
  if (!response.ok()) return Err{response.error()};
  const std::string& body = response->body;
  // An MP4 file opens with a four-byte box size followed by "ftyp". The length is tested first
  // because compare() throws when its start lies past the end.
  if (body.size() <= 11 || body.compare(4, 4, "ftyp") != 0) return code("AI_CREDITS_INVALID_ASSET");
  const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
  StoredAiVideo stored;
  // The first 16 hex digits of the digest tie the name to the content: the same video downloaded
  // again gets the same name, and changed content under the same id gets a new one.
  stored.filename = "quorvane-ai-" + asset_id + "-" + sha256_hex({data, body.size()}).substr(0, 16) + ".mp4";
  stored.byte_len = body.size();
  // Asked for only after the body has passed its checks, so a bad download creates no folder.
  auto dir = generated_video_dir();
  if (!dir.ok()) return Err{dir.error()};
  stored.path = *dir + "/" + stored.filename;
  // A fresh 0600 file renamed over the name: a planted link is replaced, never followed.
  if (!write_file_atomically(stored.path, body).ok()) return code("AI_CREDITS_ASSET_IMPORT");
  return stored;
}

}  // namespace qv::services
