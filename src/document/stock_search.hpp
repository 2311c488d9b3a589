// The filters of a stock media search, as the page sends them with `search_stock_media`: every
// filter optional (absent and null alike mean not set), unknown keys refused. The texts pass
// to the stock media service unchanged; it judges them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::document {

struct StockSearchFilters {
  std::optional<std::string> order;  // the page sends only "latest"
  std::optional<bool> editors_choice;
  std::optional<std::uint32_t> min_width;  // pixels
  std::optional<std::uint32_t> min_height;
  std::optional<std::string> orientation;
  std::optional<std::string> color;
  std::optional<std::string> video_type;
};

const json::RecordDesc& record_desc(const StockSearchFilters*);

Result<StockSearchFilters, json::JsonError> stock_search_filters_from_value(const json::Value& v);
// For the stock media request: an object of the filters that are set.
json::Value stock_search_filters_to_value(const StockSearchFilters& filters);

}  // namespace qv::document
