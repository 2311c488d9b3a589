/*
 * Checks the reading of puppet warp parameters together with their nested list of pins. Expected
 * records come from one compact defaults text through with, and bad input must give an exact
 * message, whether the fault lies in the record or in a pin.
 */
#include "effects/puppet_warp.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Hides the name that the using directive brings in from json::testing, so the rows below use this
// mask.
constexpr unsigned FromTree = FromValue | FromBuffered;

// Values are spelled as the record writes them, which is why 150 is expected back as 150.0.
const std::string kDefaults =
    R"({"pins":[],"bilinear":true,"meshMode":"normal","meshDensity":"normal","meshExpansion":2.0,"showMesh":true,)"
    R"("boundary":"clamp","stiffness":1.0})";

// One list may mix both pin forms. The first pin is an object giving three keys, and its other
// fields take defaults, so y stays 0.5; the second is an array whose nine values fill the fields
// in order. The column 12 expected for a null pin list is where the word null ends, not where it
// starts.
TEST(PuppetWarpParameters, Reads) {
  run_rows<PuppetWarpParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"({"pins":[]})", AllContexts, kDefaults),
      // Unknown mesh texts are the solver's to treat as "normal"; the expansion is not clamped here.
      reads(R"({"meshDensity":"ultra","meshExpansion":150,"showMesh":false,"boundary":"wrap"})", AllContexts,
            with(kDefaults, {{"meshDensity", R"("ultra")"},
                             {"meshExpansion", "150.0"},
                             {"showMesh", "false"},
                             {"boundary", R"("wrap")"}})),
      reads(R"([[{"id":"a","x":0.6,"rotationDeg":30},["b",0.1,0.2,0.3,0.4,0,"auto",1,true]],false,"rigid"])",
            AllContexts,
            with(kDefaults, {{"pins", R"([{"id":"a","restX":0.5,"restY":0.5,"x":0.6,"y":0.5,"rotationDeg":30.0,)"
                                      R"("rotationMode":"manual","depth":0.0,"fixed":false},)"
                                      R"({"id":"b","restX":0.1,"restY":0.2,"x":0.3,"y":0.4,"rotationDeg":0.0,)"
                                      R"("rotationMode":"auto","depth":1.0,"fixed":true}])"},
                             {"bilinear", "false"},
                             {"meshMode", R"("rigid")"}})),
      fails(R"({"pins":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"pins":null})", FromText, "invalid type: null, expected a sequence at line 1 column 12"),
      fails(R"({"pins":[{"id":"a"},{"id":"b","fixed":"yes"}]})", FromTree,
            R"(invalid type: string "yes", expected a boolean)"),
      fails(R"({"showMesh":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"meshMode":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([[],true,"normal","normal",2,true,"clamp",1,0])", FromValue,
            "invalid length 9, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
