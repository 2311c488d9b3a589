/*
 * Checks how MosaicParameters is read from objects and arrays, by comparing the written record or
 * the error text for each row. Values are kept as given, so the tile pattern is an open text and
 * not a closed list of modes.
 */
#include "effects/mosaic.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Eight fields in array order, so the nine-element rows are one too long.
const std::string mosaic_defaults =
    R"({"blockSize":6.0,"blockSizeUnit":"%","depth":0.6,"bevel":0.5,"dispersion":0.3,"lightAngle":135.0,)"
    R"("grout":0.1,"tilePattern":"square"})";

// Two rows share the same surplus element but end differently: with valid elements the length 9 is
// reported, while a string in fourth place, where bevel wants a number, stops the reading before
// the end is reached.
TEST(MosaicParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<MosaicParameters>({
      reads("{}", AllContexts, mosaic_defaults),
      reads("[]", AllContexts, mosaic_defaults),
      reads(R"([12,"px"])", AllContexts, with(mosaic_defaults, {{"blockSize", "12.0"}, {"blockSizeUnit", R"("px")"}})),
      reads(R"({"tilePattern":"hexagonal"})", AllContexts, with(mosaic_defaults, {{"tilePattern", R"("hexagonal")"}})),
      fails(R"({"tilePattern":2})", FromTree, "invalid type: integer `2`, expected a string"),
      fails(R"({"grout":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"([6,"%",0.6,0.5,0.3,135,0.1,"square",0])", FromValue,
            "invalid length 9, expected fewer elements in array"),
      // A faulty element within the record's length comes first.
      fails(R"([6,"%",0.6,"0.5",0.3,135,0.1,"square",0])", FromTree, "invalid type: string \"0.5\", expected f32"),
  });
}

}  // namespace
}  // namespace qv::effects
