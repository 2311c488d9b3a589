// The client of the free 3D-model library: its catalogue kept for a day, the search mapped onto
// it, and the pieces every request to the library shares (hosts, address check, bounded JSON).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::services {

struct StockModelHosts {
  std::string api, download, thumbnail;
};
// The settings QUORVANE_STOCK_MODEL_{API,DOWNLOAD,THUMBNAIL}_HOST, else the library's own hosts.
StockModelHosts stock_model_hosts();

// 1 to 128 characters, each an ASCII letter, digit or "_".
bool is_valid_stock_model_id(std::string_view id);
// https without user, password or explicit port, on the API host, or on the download host
// under "/file/ph-assets/Models/".
bool is_allowed_stock_model_url(std::string_view url);

// GET of the API base address followed by `path_and_query` (already encoded), read whole up to
// 8 MiB and parsed. `keep_going` may stop the request (a cancelled download).
Result<json::Value> fetch_stock_model_json(std::string_view path_and_query,
                                           const std::function<bool()>& keep_going = {});
std::string stock_model_user_agent();

Result<json::Value> fetch_stock_model_catalog(bool force);
Result<json::Value> list_stock_models();
Result<json::Value> search_stock_models(std::string_view query);

}  // namespace qv::services
