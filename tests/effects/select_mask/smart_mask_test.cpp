#include "effects/select_mask/smart_mask.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

const std::string kSmartMaskDefaults =
    R"({"modelId":null,"samModelId":null,"assetId":null,"autoRegenerate":false,"lastCacheKey":null,)"
    R"("mode":"cutout","inactiveBehavior":"passthrough","polarity":"foreground","threshold":0.5,"softness":0.1,)"
    R"("featherPx":1.0,"cleanupRadiusPx":0.0,"fillColor":"#ff0000","invert":false,"regionMode":"all",)"
    R"("regions":[],"samPrompts":[]})";

TEST(SmartMaskParameters, Reads) {
  run_rows<SmartMaskParameters>({
      reads("{}", AllContexts, kSmartMaskDefaults),
      reads("[]", AllContexts, kSmartMaskDefaults),
      // The optional texts may be left out of a short array too.
      reads(R"(["birefnet-lite-v1"])", AllContexts, with(kSmartMaskDefaults, {{"modelId", R"("birefnet-lite-v1")"}})),
      reads(
          R"({"assetId":null,"lastCacheKey":"k1","mode":"glow","fillColor":"red","featherPx":4,"brush":[1]})",
          AllContexts,
          with(kSmartMaskDefaults,
               {{"lastCacheKey", R"("k1")"}, {"mode", R"("glow")"}, {"featherPx", "4.0"}, {"fillColor", R"("red")"}})),
      reads(R"({"polarity":"background","regionMode":"sam","samPrompts":[{"id":"p1","x":0.25,"y":0.75}],)"
            R"("regions":[{"id":"r1","seedX":0.2,"seedY":0.3,"op":"subtract"}]})",
            AllContexts,
            with(kSmartMaskDefaults, {{"polarity", R"("background")"},
                                      {"regionMode", R"("sam")"},
                                      {"regions", R"([{"id":"r1","op":"subtract","seedX":0.2,"seedY":0.3}])"},
                                      {"samPrompts", R"([{"id":"p1","op":"add","x":0.25,"y":0.75}])"}})),
      reads(R"({"regionMode":{"click":null}})", AllContexts, with(kSmartMaskDefaults, {{"regionMode", R"("click")"}})),
      fails(R"({"mode":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"polarity":"Background"})", FromTree,
            "unknown variant `Background`, expected `foreground` or `background`"),
      fails(R"({"polarity":"Background"})", FromText,
            "unknown variant `Background`, expected `foreground` or `background` at line 1 column 24"),
      fails(R"({"regionMode":"pin"})", FromTree, "unknown variant `pin`, expected one of `all`, `click`, `sam`"),
      fails(R"({"invert":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"modelId":7})", FromTree, "invalid type: integer `7`, expected a string"),
      // The lists need arrays, and an element's fault is the record's.
      fails(R"({"regions":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"samPrompts":[{"id":"p1","x":0.5,"y":0.5},{"id":"p2","x":0.5,"y":"0.5"}]})", FromTree,
            R"(invalid type: string "0.5", expected f32)"),
      fails(R"({"regions":[{"id":"r1","op":"remove"}]})", FromTree,
            "unknown variant `remove`, expected `add` or `subtract`"),
      fails(R"({"regions":[7]})", FromTree, "invalid type: integer `7`, expected struct SmartMaskRegion"),
      fails(
          R"([null,null,null,false,null,"cutout","passthrough","foreground",0.5,0.1,1,0,"#ff0000",false,"all",[],[],0])",
          FromValue, "invalid length 18, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
