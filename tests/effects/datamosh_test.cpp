/*
 * Holds the datamosh parameter reader to its defaults, its rounding and its error texts, with rows
 * of JSON text that name the contexts they apply to.
 */
#include "effects/datamosh.hpp"

#include <gtest/gtest.h>

#include "record_text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::changed;
using testing::Tree;

const std::string datamosh_defaults =
    R"({"amount":4.0,"amountUnit":"%","angle":90.0,"weightSource":"luminance","noiseScale":4.0,"noiseSeed":0,)"
    R"("flow":0.0,"flowDepth":0.0})";

TEST(DatamoshParameters, ReadsAsGivenWithEveryDefault) {
  // The three-element array sets amount, unit and angle and leaves the rest at their defaults. A
  // seed of 3.5 is read as 4, while the text "3" is refused as a number. The unknown key
  // effectType is passed over without an error.
  run_rows<DatamoshParameters>({
      reads("{}", AllContexts, datamosh_defaults),
      reads("[]", AllContexts, datamosh_defaults),
      reads(R"([10,"%",45])", AllContexts, changed(datamosh_defaults, {{"amount", "10.0"}, {"angle", "45.0"}})),
      reads(R"({"noiseSeed":3.5,"weightSource":"noise","effectType":"smear"})", AllContexts,
            changed(datamosh_defaults, {{"weightSource", R"("noise")"}, {"noiseSeed", "4"}})),
      fails(R"({"noiseSeed":"3"})", Tree, "expected numeric value"),
      fails(R"({"amountUnit":[]})", Tree, "invalid type: sequence, expected a string"),
      fails(R"([4,"%",90,"luminance",4,0,0,0,0])", FromValue, "invalid length 9, expected fewer elements in array"),
      fails("null", Tree, "invalid type: null, expected struct DatamoshParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
