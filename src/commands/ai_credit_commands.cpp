/*
 * Reads the page's arguments, calls the AI-credit service and wraps its JSON text as the reply.
 * Each command carries the account id the page expects, which goes to the service along with the
 * request. Importing a video takes more steps: the service downloads it, the stored file is opened
 * and registered as a video source, and the reply joins facts from both.
 */
#include "commands/ai_credit_commands.hpp"

#include <fcntl.h>

#include "commands/video_commands.hpp"
#include "json/writer.hpp"
#include "services/ai_credits.hpp"
#include "state/registry.hpp"
#include "utils/owned_fd.hpp"

namespace qv::commands {

namespace {

CommandResult ai_reply(Result<std::string> text) {
  if (!text.ok()) return Err{std::move(text).error()};
  return Reply(JsonText{std::move(text).value()});
}

// Joins the download's path, name and length with the registration's id and probed metadata.
// Members are written one by one, so the output keeps exactly this order.
std::string imported_video_text(const services::StoredAiVideo& stored, const VideoRegistration& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  const auto member = [&](std::string_view key, json::Value v) {
    w.key(key);
    w.value(v);
  };
  member("videoId", json::Value(r.id));
  member("videoPath", json::Value(stored.path));
  member("filename", json::Value(stored.filename));
  member("mime", json::Value("video/mp4"));
  member("width", json::Value(r.metadata.width));
  member("height", json::Value(r.metadata.height));
  member("fps", json::Value(r.metadata.avgFrameRate));
  member("frameCount", json::Value(r.metadata.nbFrames));
  // The size, rate and frame count above repeat values from this nested record, so both must come
  // from the same registration.
  w.key("metadata");
  json::write_record(record_desc(&r.metadata), &r.metadata, w);
  member("byteLen", json::Value(stored.byte_len));
  w.end_object();
  return out;
}

}  // namespace

CommandResult ai_credit_request(const CommandCall& call) {
  QV_TRY(method, arg<std::string>(call, "method"));
  QV_TRY(path, arg<std::string>(call, "path"));
  // A null or absent body is a valid request and reaches the service as an empty optional.
  QV_TRY(body, arg<std::optional<json::Value>>(call, "body"));
  QV_TRY(account, arg<std::string>(call, "expectedAccountId"));
  return ai_reply(services::ai_credit_request(call.app, *method, *path, *body, *account));
}

CommandResult ai_credit_upload_source(const CommandCall& call) {
  QV_TRY(image, arg<std::string>(call, "imageB64"));
  QV_TRY(account, arg<std::string>(call, "expectedAccountId"));
  return ai_reply(services::ai_credit_upload_source(call.app, *image, *account));
}

CommandResult ai_credit_import_asset(const CommandCall& call) {
  QV_TRY(asset, arg<std::string>(call, "assetId"));
  QV_TRY(account, arg<std::string>(call, "expectedAccountId"));
  return ai_reply(services::ai_credit_import_asset(call.app, *asset, *account));
}

CommandResult ai_credit_import_video(const CommandCall& call) {
  QV_TRY(asset, arg<std::string>(call, "assetId"));
  QV_TRY(account, arg<std::string>(call, "expectedAccountId"));
  // A download failure keeps the service's own error text, while failures to open or register the
  // file afterwards share one code, so the page cannot tell those two apart.
  auto stored = services::download_ai_video(call.app, *asset, *account);
  if (!stored.ok()) return Err{stored.error()};
  // The probe reads the file we wrote through a descriptor; a link put in its place is refused.
  OwnedFd fd(::open(stored->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Err{std::string("AI_CREDITS_ASSET_IMPORT")};
  // Registration gets both the open descriptor and the path; the descriptor is owned here and
  // closes when the command returns.
  auto registered = register_video_file(call.app.state().get<VideoSourceStore>(), fd.get(), stored->path);
  if (!registered.ok()) return Err{std::string("AI_CREDITS_ASSET_IMPORT")};
  return Reply(JsonText{imported_video_text(*stored, *registered)});
}

}  // namespace qv::commands
