/*
 * Describes the stock search filters once, as a table of JSON keys and members, and runs both the
 * read from a value and the write back to one through that table, so the two directions share
 * their key names.
 */
#include "document/stock_search.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const StockSearchFilters*) {
  using F = StockSearchFilters;
  // An unset filter leaves no key behind: with only min_width set to 1920, the written object
  // holds minWidth alone. On reading, deny_unknown turns a misspelt key into an error.
  static const RecordDesc d = record<F>("StockSearchFilters",
                                        {
                                            field<&F::order>("order").omit_if_none(),
                                            field<&F::editors_choice>("editorsChoice").omit_if_none(),
                                            field<&F::min_width>("minWidth").omit_if_none(),
                                            field<&F::min_height>("minHeight").omit_if_none(),
                                            field<&F::orientation>("orientation").omit_if_none(),
                                            field<&F::color>("color").omit_if_none(),
                                            field<&F::video_type>("videoType").omit_if_none(),
                                        },
                                        {.deny_unknown = true});
  return d;
}

Result<StockSearchFilters, JsonError> stock_search_filters_from_value(const Value& v) {
  return from_value<StockSearchFilters>(v);
}

Value stock_search_filters_to_value(const StockSearchFilters& filters) { return to_value(filters); }

}  // namespace qv::document
