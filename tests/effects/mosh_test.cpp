// The block mosh, bloom mosh and HSV desync records.
#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "effects/data_corruption/hsv_desync.hpp"
#include "effects/distortion/block_mosh.hpp"
#include "effects/distortion/bloom_mosh.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Thirteen fields, in array order. The iteration default is 8 here and 12 in the bloom record, so
// the two texts can't stand in for each other.
const std::string kBlockMosh =
    R"({"mode":"gradient","blockSize":5.0,"blockSizeUnit":"%","bevel":0.3,"iterations":8,"amount":1.0,)"
    R"("amountUnit":"%","trailStrength":0.85,"noiseScale":4.0,"noiseSeed":0,"bloomDecay":0.0,"flow":0.0,)"
    R"("flowDepth":0.0})";
// The block record's fields without blockSize, blockSizeUnit and bevel, which leaves ten.
// Iterations therefore moves from fifth place to second in the array form.
const std::string kBloomMosh =
    R"({"mode":"gradient","iterations":12,"amount":1.0,"amountUnit":"%","trailStrength":0.85,"noiseScale":4.0,)"
    R"("noiseSeed":0,"bloomDecay":0.0,"flow":0.0,"flowDepth":0.0})";
// Three f32 fields and one whole number: valLevels is written as 0, without a fraction, unlike its
// neighbours.
const std::string kHsvDesync = R"({"hueShift":0.0,"satScale":1.0,"valLevels":0,"hueSweep":0.0})";

// Iterations takes a fraction and rounds it, with a half going up: 2.5 becomes 3. The nested value
// under radius would suit no field here, and it passes because unknown keys are skipped whole. A
// null noiseSeed gets the numeric reader's own text, which names neither the type found nor the
// type wanted.
TEST(BlockMoshParameters, Reads) {
  run_rows<BlockMoshParameters>({
      reads("{}", AllContexts, kBlockMosh),
      reads("[]", AllContexts, kBlockMosh),
      reads(R"(["glitch",12])", AllContexts, with(kBlockMosh, {{"mode", R"("glitch")"}, {"blockSize", "12.0"}})),
      // Unit companions are kept as given, whatever they say; unknown keys are skipped unread.
      reads(R"({"amountUnit":"cm","blockSizeUnit":"px","radius":{"x":[null]},"iterations":2.5})", AllContexts,
            with(kBlockMosh, {{"blockSizeUnit", R"("px")"}, {"iterations", "3"}, {"amountUnit", R"("cm")"}})),
      fails(R"(["gradient",5,"%",0.3,8,1,"%",0.85,4,0,0,0,0,0])", FromValue,
            "invalid length 14, expected fewer elements in array"),
      fails(R"({"blockSizeUnit":5})", FromValue | FromBuffered, "invalid type: integer `5`, expected a string"),
      fails(R"({"blockSizeUnit":5})", FromText, "invalid type: integer `5`, expected a string at line 1 column 18"),
      fails(R"({"noiseSeed":null})", FromValue, "expected numeric value"),
      fails("null", FromValue, "invalid type: null, expected struct BlockMoshParameters"),
  });
}

// In the array row 2.5 stands in second place and must land in iterations as 3; under the block
// layout it would be blockSize. Whole-number fields saturate instead of wrapping: -4 becomes 0 and
// 7e9 becomes 4294967295, the largest 32-bit unsigned value. A number written as a string is still
// refused.
TEST(BloomMoshParameters, ReadsWithItsOwnLayoutAndDefaults) {
  run_rows<BloomMoshParameters>({
      reads("{}", AllContexts, kBloomMosh),
      reads("[]", AllContexts, kBloomMosh),
      reads(R"({"amount":2})", AllContexts, with(kBloomMosh, {{"amount", "2.0"}})),
      reads(R"(["gradient",2.5])", AllContexts, with(kBloomMosh, {{"iterations", "3"}})),
      reads(R"({"iterations":-4})", AllContexts, with(kBloomMosh, {{"iterations", "0"}})),
      reads(R"({"iterations":7e9})", AllContexts, with(kBloomMosh, {{"iterations", "4294967295"}})),
      fails(R"({"iterations":"5"})", FromValue, "expected numeric value"),
      fails(R"(["gradient",12,1,"%",0.85,4,0,0,0,0,0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
  });
}

// Reading neither wraps the hue into a circle nor bounds the scale, so 400 and -1 come back as
// they went in. Whatever uses the record has to cope with such values, and with the infinity that
// -1e40 turns into.
TEST(HsvDesyncParameters, KeepsValuesUnwrapped) {
  run_rows<HsvDesyncParameters>({
      reads("{}", AllContexts, kHsvDesync),
      reads("[]", AllContexts, kHsvDesync),
      reads(R"({"hueShift":400,"satScale":-1})", AllContexts,
            with(kHsvDesync, {{"hueShift", "400.0"}, {"satScale", "-1.0"}})),
      // Beyond the f32 range: an infinity, which the writer shows as null.
      reads(R"({"hueSweep":-1e40})", FromValue, with(kHsvDesync, {{"hueSweep", "null"}})),
      fails("[0,1,0,0,0]", FromValue, "invalid length 5, expected fewer elements in array"),
      fails("3", FromValue, "invalid type: integer `3`, expected struct HsvDesyncParameters"),
      fails(R"("hsv")", FromValue, R"(invalid type: string "hsv", expected struct HsvDesyncParameters)"),
      fails(R"({"hueShift":null})", FromValue, "invalid type: null, expected f32"),
  });
}

}  // namespace
}  // namespace qv::effects
