/*
 * Runs the gradient map parameter record through a table of JSON inputs, each paired with the read
 * contexts it applies to and with either the complete expected record or an exact error message.
 * Rows that succeed start from one text of defaults and replace just the fields their input
 * changes, so a changed default is edited in one place.
 */
#include "effects/gradient_map.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Messages from these contexts carry no position, while a read from text appends line and column,
// so the same bad input needs a separate FromText row.
constexpr unsigned FromTree = FromValue | FromBuffered;

// Floats are written with a decimal point, so an input of 3 for cycles is expected back as 3.0.
const std::string kDefaults =
    R"({"preset":"duotone","stops":[],"smoothing":1.0,"strength":1.0,"colorSpace":"oklab","loopMode":"none",)"
    R"("cycles":1.0,"offset":0.0,"alphaMode":"opacity"})";

// An empty preset stays empty instead of falling back to duotone. The record has nine fields, so
// the tenth item of the last row is the one refused.
TEST(GradientMapParameters, Reads) {
  run_rows<GradientMapParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"(["magma",[]])", AllContexts, with(kDefaults, {{"preset", R"("magma")"}})),
      reads(R"({"preset":"","cycles":3,"colorSpace":"hsl","loopMode":"mirror"})", AllContexts,
            with(kDefaults,
                 {{"preset", R"("")"}, {"colorSpace", R"("hsl")"}, {"loopMode", R"("mirror")"}, {"cycles", "3.0"}})),
      reads(R"({"stops":[{"position":0,"color":"#000000"},[1,"#ffffff",0.5,"smooth"]]})", AllContexts,
            with(kDefaults, {{"stops", R"([{"position":0.0,"color":"#000000","alpha":null,"interp":null},)"
                                       R"({"position":1.0,"color":"#ffffff","alpha":0.5,"interp":"smooth"}])"}})),
      fails(R"({"cycles":"3"})", FromTree, R"(invalid type: string "3", expected f32)"),
      fails(R"({"colorSpace":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"stops":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails(R"({"stops":{}})", FromText, "invalid type: map, expected a sequence at line 1 column 9"),
      // A stop without its colour fails the whole record.
      fails(R"({"stops":[{"position":0,"color":"#000000"},{"position":1}]})", FromTree, "missing field `color`"),
      fails(R"({"stops":[[0]]})", FromValue, "invalid length 1, expected struct ColorStop with 4 elements"),
      fails(R"(["duotone",[],1,1,"oklab","none",1,0,"opacity",0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
