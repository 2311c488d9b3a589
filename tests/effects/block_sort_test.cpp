/*
 * Checks how JSON input becomes a BlockSortParameters record. A table pairs an input with either
 * the whole record expected back or the exact error text, and a mask of reading contexts says
 * where the row applies. Absent keys take their defaults, so one default text serves several rows.
 */
#include "effects/block_sort.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;

// Errors read from text end in a line and column, so a row whose message has no position is
// limited to these two contexts.
constexpr unsigned FromTree = FromValue | FromBuffered;

const std::string kDefaults =
    R"({"blockSortSize":2.0,"blockSortSizeUnit":"%","sortMode":"sort","direction":"asc","includeDc":false,"seed":0})";

TEST(BlockSortParameters, Reads) {
  // The seed is rounded and clamped to 32 unsigned bits: 7.6 gives 8, 5000000000 gives 4294967295
  // and -5 gives 0. An array fills fields in order, so [4] sets blockSortSize alone and a seventh
  // element is one too many.
  run_rows<BlockSortParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads("[4]", AllContexts,
            R"({"blockSortSize":4.0,"blockSortSizeUnit":"%","sortMode":"sort","direction":"asc","includeDc":false,)"
            R"("seed":0})"),
      reads(R"({"blockSortSize":8,"blockSortSizeUnit":"px","sortMode":"shuffle","direction":"DESC","seed":7.6,)"
            R"("effectType":"block_sort"})",
            AllContexts,
            R"({"blockSortSize":8.0,"blockSortSizeUnit":"px","sortMode":"shuffle","direction":"DESC",)"
            R"("includeDc":false,"seed":8})"),
      reads(R"({"seed":5000000000,"includeDc":true})", AllContexts,
            R"({"blockSortSize":2.0,"blockSortSizeUnit":"%","sortMode":"sort","direction":"asc","includeDc":true,)"
            R"("seed":4294967295})"),
      reads(R"({"seed":-5})", AllContexts, kDefaults),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      fails(R"({"seed":"1"})", FromText, "expected numeric value at line 1 column 12"),
      fails(R"({"blockSortSize":"8"})", FromTree, R"(invalid type: string "8", expected f32)"),
      fails(R"({"direction":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([2,"%","sort","asc",false,0,0])", FromValue, "invalid length 7, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
