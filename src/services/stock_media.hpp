// The stock photo and video library: searches go through the account service for a signed-in
// user; a chosen file is fetched straight from the library's hosts into the data folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/stock_search.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::services {

enum class StockMediaKind { Photo, Video };

struct StockMediaHosts {
  std::string cdn, web;
};
// The settings QUORVANE_STOCK_MEDIA_{CDN,WEB}_HOST, else the library's own hosts.
StockMediaHosts stock_media_hosts();

// https without user, password or explicit port: the content host under "/photo/" or
// "/video/", or the web host under "/get/".
bool is_allowed_stock_media_url(std::string_view url);

// The service's answer, unchanged.
Result<json::Value> search_stock_media(StockMediaKind kind, std::string_view query,
                                       const std::optional<std::string>& category, std::uint32_t page,
                                       const document::StockSearchFilters& filters);
// The saved file's absolute path: a new private file in "stock-media" of the data folder.
Result<std::string> download_stock_media(std::string_view url, StockMediaKind kind, std::uint64_t id);

}  // namespace qv::services
