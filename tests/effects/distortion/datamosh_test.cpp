#include "effects/distortion/datamosh.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string datamosh_defaults =
    R"({"amount":4.0,"amountUnit":"%","angle":90.0,"weightSource":"luminance","noiseScale":4.0,"noiseSeed":0,)"
    R"("flow":0.0,"flowDepth":0.0})";

TEST(DatamoshParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<DatamoshParameters>({
      reads("{}", AllContexts, datamosh_defaults),
      reads("[]", AllContexts, datamosh_defaults),
      reads(R"([10,"%",45])", AllContexts, with(datamosh_defaults, {{"amount", "10.0"}, {"angle", "45.0"}})),
      reads(R"({"noiseSeed":3.5,"weightSource":"noise","effectType":"smear"})", AllContexts,
            with(datamosh_defaults, {{"weightSource", R"("noise")"}, {"noiseSeed", "4"}})),
      fails(R"({"noiseSeed":"3"})", FromTree, "expected numeric value"),
      fails(R"({"amountUnit":[]})", FromTree, "invalid type: sequence, expected a string"),
      fails(R"([4,"%",90,"luminance",4,0,0,0,0])", FromValue, "invalid length 9, expected fewer elements in array"),
      fails("null", FromTree, "invalid type: null, expected struct DatamoshParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
