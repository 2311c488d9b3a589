/*
 * Checks that the LUT parameters are read from objects and arrays with defaults filled in, and
 * that wrong types give the exact error text.
 */
#include "effects/colour/lut.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

const std::string kLutDefaults = R"({"preset":"kodakPortra400","customPath":null,"strength":1.0})";

// The preset is kept as a plain string, so a name like noSuchLook passes here unchanged. A null is
// accepted for customPath, where it equals leaving the member out, but refused for preset. In text
// the bad 5 sits at column 15.
TEST(LutParameters, ReadsAsGiven) {
  run_rows<LutParameters>({
      reads("{}", AllContexts, kLutDefaults),
      reads("[]", AllContexts, kLutDefaults),
      reads(R"({"customPath":null})", AllContexts, kLutDefaults),
      reads(R"(["noSuchLook",null,0.5])", AllContexts,
            with(kLutDefaults, {{"preset", R"("noSuchLook")"}, {"strength", "0.5"}})),
      reads(R"({"customPath":"/luts/a.cube"})", AllContexts, with(kLutDefaults, {{"customPath", R"("/luts/a.cube")"}})),
      fails(R"(["a",null,1,0])", FromValue, "invalid length 4, expected fewer elements in array"),
      fails(R"({"customPath":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"({"customPath":5})", FromText, "invalid type: integer `5`, expected a string at line 1 column 15"),
      fails(R"({"preset":null})", FromTree, "invalid type: null, expected a string"),
      fails("\"kodakPortra400\"", FromTree, R"(invalid type: string "kodakPortra400", expected struct LutParameters)"),
  });
}

}  // namespace
}  // namespace qv::effects
