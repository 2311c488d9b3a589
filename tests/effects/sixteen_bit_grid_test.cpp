/*
 * Checks the reading of SixteenBitGridParameters from JSON: defaults for absent members, the short
 * array form, and the different treatment of fractional, whole-number and boolean members.
 */
#include "effects/sixteen_bit_grid.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Columns and rows carry a decimal point and levels does not, which shows how each is stored; a
// row that replaces one of them must write it the same way.
const std::string grid_defaults =
    R"({"bitGridColumns":64.0,"bitGridRows":48.0,"bitGridThickness":0.08,"bitGridQuantMode":"rgb565",)"
    R"("bitGridLevels":8,"bitGridEdgeColor":"#101018","bitGridAntialias":true,"bitGridRelief":0.18,)"
    R"("bitGridLightAngle":135.0})";

TEST(SixteenBitGridParameters, ReadsAsGivenWithEveryDefault) {
  // The same 3.5 stays 3.5 as columns but rounds to 4 as levels. Booleans get no such leniency: 0
  // is refused instead of read as false. A wrong type for levels gives the general numeric
  // message, without the value found. The record has nine members, so the tenth array element is
  // the one too many.
  run_rows<SixteenBitGridParameters>({
      reads("{}", AllContexts, grid_defaults),
      reads("[]", AllContexts, grid_defaults),
      reads("[32,24,0.1]", AllContexts,
            with(grid_defaults, {{"bitGridColumns", "32.0"}, {"bitGridRows", "24.0"}, {"bitGridThickness", "0.1"}})),
      // Columns are numbers, levels whole numbers.
      reads(R"({"bitGridLevels":3.5,"bitGridColumns":3.5,"bitGridAntialias":false})", AllContexts,
            with(grid_defaults, {{"bitGridColumns", "3.5"}, {"bitGridLevels", "4"}, {"bitGridAntialias", "false"}})),
      fails(R"({"bitGridAntialias":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"bitGridAntialias":0})", FromText, "invalid type: integer `0`, expected a boolean at line 1 column 21"),
      fails(R"({"bitGridLevels":[8]})", FromTree, "expected numeric value"),
      fails(R"([64,48,0.08,"rgb565",8,"#101018",true,0.18,135,0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails(R"("grid")", FromTree, "invalid type: string \"grid\", expected struct SixteenBitGridParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
