// The stock search filters: every filter optional, unknown keys refused, and only the filters
// that are set passed on.
#include "document/stock_search.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Each row gives JSON text, the contexts to read it in, and either the text the record writes back
// or the exact error message. FromText messages end with a position, so the rows for null and 1920
// mask that context out.
TEST(StockSearchFilters, Reading) {
  // Serves as both input and expected output, so its keys must stay in the record's own writing
  // order. The zero minHeight shows that a set zero is written, not taken for unset.
  const std::string all =
      R"({"order":"latest","editorsChoice":true,"minWidth":1920,"minHeight":0,"orientation":"vertical","color":"lilac","videoType":"film"})";
  // One null for each of the seven fields. The array form is positional and takes exactly seven
  // elements: the rows with none, six and eight all fail.
  const std::string nulls = "[null,null,null,null,null,null,null]";
  // The reported column is the last character of the offending key: in
  // {"order":"latest","colour":"red"} the closing quote of "colour" is character 26, and a second
  // "order" in the same place ends at 25. 4294967295 is the largest u32, so 4294967296 is refused
  // and not wrapped.
  run_rows<StockSearchFilters>({
      reads("{}", AllContexts, "{}"),
      reads(
          R"({"order":null,"editorsChoice":null,"minWidth":null,"minHeight":null,"orientation":null,"color":null,"videoType":null})",
          AllContexts, "{}"),
      reads(all, AllContexts, all),
      reads(R"(["latest",false,4294967295,null,null,"transparent",null])", AllContexts,
            R"({"order":"latest","editorsChoice":false,"minWidth":4294967295,"color":"transparent"})"),
      reads(nulls, AllContexts, "{}"),
      fails(R"({"colour":"red"})", FromTree,
            "unknown field `colour`, expected one of `order`, `editorsChoice`, `minWidth`, `minHeight`, "
            "`orientation`, `color`, `videoType`"),
      fails(R"({"order":"latest","colour":"red"})", FromText,
            "unknown field `colour`, expected one of `order`, `editorsChoice`, `minWidth`, `minHeight`, "
            "`orientation`, `color`, `videoType` at line 1 column 26"),
      fails(R"({"minWidth":1920.5})", FromTree, "invalid type: floating point `1920.5`, expected u32"),
      fails(R"({"minWidth":-1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"minHeight":4294967296})", FromTree, "invalid value: integer `4294967296`, expected u32"),
      fails(R"({"minWidth":"1920"})", FromTree, "invalid type: string \"1920\", expected u32"),
      fails(R"({"editorsChoice":"true"})", FromTree, "invalid type: string \"true\", expected a boolean"),
      fails(R"({"color":7})", FromTree, "invalid type: integer `7`, expected a string"),
      fails(R"({"order":"latest","order":"popular"})", FromText, "duplicate field `order` at line 1 column 25"),
      fails("[null,null,null,null,null,null]", FromTree,
            "invalid length 6, expected struct StockSearchFilters with 7 elements"),
      fails("[]", FromTree, "invalid length 0, expected struct StockSearchFilters with 7 elements"),
      fails("[null,null,null,null,null,null,null,null]", FromValue,
            "invalid length 8, expected fewer elements in array"),
      fails("null", AllContexts & ~FromText, "invalid type: null, expected struct StockSearchFilters"),
      fails("1920", AllContexts & ~FromText, "invalid type: integer `1920`, expected struct StockSearchFilters"),
  });
}

TEST(StockSearchFilters, PassedOnWithTheSetKeysOnly) {
  auto f = stock_search_filters_from_value(*json::parse(R"({"order":"latest","minWidth":640,"color":null})"));
  ASSERT_TRUE(f.ok()) << f.error().display();
  // The null color counts as unset and is dropped. The value tree writes its keys alphabetically,
  // so minWidth precedes order although the input had them the other way round.
  EXPECT_EQ(json::write_compact(stock_search_filters_to_value(*f)), R"({"minWidth":640,"order":"latest"})");
  EXPECT_EQ(json::write_compact(stock_search_filters_to_value({})), "{}");
}

}  // namespace
}  // namespace qv::document
