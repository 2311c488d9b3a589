/*
 * Reads one record from objects and arrays and compares it with kDefaults, with the named fields
 * replaced, or with the expected error text.
 */
#include "effects/temporal_data_mosh.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Errors from these two contexts carry no line and column, so one expected text serves both.
// FromText needs rows of its own.
constexpr unsigned FromTree = FromValue | FromBuffered;

const std::string kDefaults =
    R"({"moshBlockSize":4.0,"moshBlockSizeUnit":"%","searchRadius":2.0,"searchRadiusUnit":"%","motionScale":1.0,)"
    R"("residualMix":0.08,"trail":0.12,"iframeRate":0.0,"seed":0,"usesTemporalFrames":false})";

TEST(TemporalDataMoshParameters, Reads) {
  // The seed rounds, 41.5 to 42, while trail stays fractional. Column 23 is where the 1 stands in
  // the text. For eleven elements the value reader reports the full length, but the text reader
  // stops at the first surplus element, the 0 in column 36.
  run_rows<TemporalDataMoshParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"({"moshBlockSizeUnit":"px","trail":1,"seed":41.5,"usesTemporalFrames":true})", AllContexts,
            with(kDefaults,
                 {{"moshBlockSizeUnit", R"("px")"}, {"trail", "1.0"}, {"seed", "42"}, {"usesTemporalFrames", "true"}})),
      reads(R"([2,"px",3,"%",4,0.5,0.25,0.1,7,true])", AllContexts,
            R"({"moshBlockSize":2.0,"moshBlockSizeUnit":"px","searchRadius":3.0,"searchRadiusUnit":"%",)"
            R"("motionScale":4.0,"residualMix":0.5,"trail":0.25,"iframeRate":0.1,"seed":7,"usesTemporalFrames":true})"),
      fails(R"({"seed":"1"})", FromTree, "expected numeric value"),
      fails(R"({"trail":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"usesTemporalFrames":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"usesTemporalFrames":1})", FromText,
            "invalid type: integer `1`, expected a boolean at line 1 column 23"),
      fails(R"({"moshBlockSizeUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([4,"%",2,"%",1,0.08,0.12,0,0,false,0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails(R"([4,"%",2,"%",1,0.08,0.12,0,0,false,0])", FromText, "trailing characters at line 1 column 36"),
  });
}

}  // namespace
}  // namespace qv::effects
