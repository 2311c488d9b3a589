// The stock photo and video library and the free 3D-model library, as the page's stock panels
// call them: searches, downloads into the data folder, model packages into the asset store.
#pragma once

#include "commands/command.hpp"
#include "services/stock_model_download.hpp"

namespace qv::commands {

CommandResult search_stock_media(const CommandCall& call);
CommandResult download_stock_media(const CommandCall& call);
CommandResult list_stock_models(const CommandCall& call);
CommandResult search_stock_models(const CommandCall& call);
CommandResult stock_model_variants(const CommandCall& call);
// {downloaded, total} messages on the `progress` channel while the package arrives.
CommandResult import_stock_model(const CommandCall& call);
CommandResult cancel_stock_model(const CommandCall& call);

// The page's `progress` channel, or a sink that drops the messages when it passed none.
services::DownloadProgressSink progress_channel(const CommandCall& call);

// One interactive model preview for the whole application, rendered per camera request.
CommandResult load_stock_model_preview(const CommandCall& call);
CommandResult load_bundled_model_preview(const CommandCall& call);
CommandResult render_stock_model_preview(const CommandCall& call);
CommandResult close_stock_model_preview(const CommandCall& call);

}  // namespace qv::commands
