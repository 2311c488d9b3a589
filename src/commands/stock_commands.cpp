/*
 * Turns the page's stock media and stock model calls into service calls. Handlers read typed
 * arguments, stop at the first bad one and wrap the service's answer as the reply. Two of them
 * also touch application state: a media download grants access to the file it produced, and a
 * model import hands the asset store to the downloader. An import is begun, and can be cancelled,
 * under a request id that the page supplies.
 */
#include "commands/stock_commands.hpp"

#include "json/text.hpp"
#include "services/stock_media.hpp"
#include "services/stock_model_download.hpp"
#include "services/stock_models.hpp"
#include "state/asset_store.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

// The match is exact, so "Photo" is refused like any unknown word. Search and download share this
// check, and the error names whichever command was called.
Result<services::StockMediaKind> media_kind(const CommandCall& call) {
  QV_TRY(kind, arg<std::string>(call, "kind"));
  if (*kind == "photo") return services::StockMediaKind::Photo;
  if (*kind == "video") return services::StockMediaKind::Video;
  return Err{"invalid args `kind` for command `" + std::string(call.command) + "`: unknown variant `" + *kind +
             "`, expected `photo` or `video`"};
}

}  // namespace

services::DownloadProgressSink progress_channel(const CommandCall& call) {
  std::optional<std::uint64_t> channel;
  if (const json::Value* p = call.args.find("progress"))
    if (const json::Value* id = p->find("__qvChannel")) channel = id->as_u64();
  if (!channel) return [](const json::Value&) { return true; };
  // The sink outlives this call, so it owns copies of the window label and channel id. The
  // application is captured by reference and must outlive the sink.
  return [&app = call.app, window = std::string(call.window_label), id = *channel](const json::Value& message) {
    return app.send_channel(window, id, json::write_compact(message)).ok();
  };
}

CommandResult search_stock_media(const CommandCall& call) {
  QV_TRY(kind, media_kind(call));
  QV_TRY(query, arg<std::string>(call, "query"));
  QV_TRY(category, arg<std::optional<std::string>>(call, "category"));
  QV_TRY(page, arg<std::uint32_t>(call, "page"));
  // Taken as raw JSON first, so that a parsing failure can be reported under the `filters`
  // argument's name.
  QV_TRY(filters_value, arg<json::Value>(call, "filters"));
  auto filters = document::stock_search_filters_from_value(*filters_value);
  if (!filters.ok()) return Err{"invalid args `filters` for command `search_stock_media`: " + filters.error().message};
  QV_TRY(answer, services::search_stock_media(*kind, *query, *category, *page, *filters));
  return Reply(std::move(*answer));
}

CommandResult download_stock_media(const CommandCall& call) {
  QV_TRY(url, arg<std::string>(call, "url"));
  QV_TRY(kind, media_kind(call));
  QV_TRY(id, arg<std::uint64_t>(call, "id"));
  QV_TRY(path, services::download_stock_media(*url, *kind, *id));
  // The page opens the file it was handed like one the user picked.
  call.app.state().get<FileGrants>().grant_file(*path);
  // The path is moved out here, so the grant above has to come first.
  return Reply(json::Value(std::move(*path)));
}

CommandResult list_stock_models(const CommandCall&) {
  QV_TRY(list, services::list_stock_models());
  return Reply(std::move(*list));
}

CommandResult search_stock_models(const CommandCall& call) {
  QV_TRY(query, arg<std::string>(call, "query"));
  QV_TRY(list, services::search_stock_models(*query));
  return Reply(std::move(*list));
}

CommandResult stock_model_variants(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(text, services::stock_model_variants(*id));
  return Reply(JsonText{std::move(*text)});
}

CommandResult import_stock_model(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(resolution, arg<std::string>(call, "resolution"));
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  // Both ids are checked before a download slot is begun, so a malformed request starts nothing.
  if (!services::is_valid_stock_model_id(*id) || !services::is_uuid_text(*request_id))
    return Err{std::string("Invalid model request.")};
  QV_TRY(slot, services::begin_stock_model_download(*request_id));
  QV_TRY(meta, services::run_stock_model_download(*id, *resolution, slot->cancel(), progress_channel(call),
                                                  call.app.state().get<AssetStore>()));
  return Reply(JsonText{serialize_asset_meta(*meta)});
}

// Runs as a separate call while an import is in progress, and replies empty whatever the id
// matched.
CommandResult cancel_stock_model(const CommandCall& call) {
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  services::cancel_stock_model(*request_id);
  return Reply();
}

}  // namespace qv::commands
