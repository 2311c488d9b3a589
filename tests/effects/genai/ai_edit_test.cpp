/*
 * Checks how the AI edit record is read from JSON objects and arrays, including which defaults
 * fill the gaps and which error text each bad value gives.
 */
#include "effects/genai/ai_edit.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;

// Asset texts default to null but sizes to 0, so an asset that was not given reads back as 0 by 0.
const std::string kAiEditDefaults =
    R"({"effectType":"edit","assetId":null,"assetFilename":null,"assetWidth":0,"assetHeight":0,"assetMime":null})";

// Null is accepted for the optional asset texts but not for effectType. Sizes must fit 32 unsigned
// bits, so 4294967296, one past the largest, fails, and 1920.0 fails although its value is whole.
TEST(AiEditParameters, Reads) {
  run_rows<AiEditParameters>({
      reads("{}", AllContexts, kAiEditDefaults),
      reads("[]", AllContexts, kAiEditDefaults),
      reads(
          R"({"effectType":"inpaint","assetId":"gen-1","assetFilename":null,"assetWidth":1024,"assetMime":"image/png"})",
          AllContexts,
          R"({"effectType":"inpaint","assetId":"gen-1","assetFilename":null,"assetWidth":1024,"assetHeight":0,)"
          R"("assetMime":"image/png"})"),
      reads(
          R"(["edit","a","a.png",2,3])", AllContexts,
          R"({"effectType":"edit","assetId":"a","assetFilename":"a.png","assetWidth":2,"assetHeight":3,"assetMime":null})"),
      fails(R"({"effectType":null})", FromTree, "invalid type: null, expected a string"),
      // The sizes are strict integers.
      fails(R"({"assetWidth":1920.0})", FromTree, "invalid type: floating point `1920.0`, expected u32"),
      fails(R"({"assetWidth":1920.0})", FromText,
            "invalid type: floating point `1920.0`, expected u32 at line 1 column 20"),
      fails(R"({"assetHeight":-1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"assetHeight":4294967296})", FromTree, "invalid value: integer `4294967296`, expected u32"),
      fails(R"(["edit",null,null,0,0,null,null])", FromValue, "invalid length 7, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
