// The layer style and sonification records, and the sonification key matcher.
#include <gtest/gtest.h>

#include <string>

#include "../json/record_runner.hpp"
#include "effects/glitch/sonification.hpp"
#include "effects/layer_style/layer_style.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Every field has a default here, the sub-type included, so even an empty array reads. The record
// has fourteen fields, and the fifteenth item is refused.
TEST(LayerStyleParameters, Reads) {
  const std::string defaults =
      R"({"effectType":"drop_shadow","color":"#000000","opacity":1.0,"offsetX":0.0,"offsetY":0.0,"spread":0.0,)"
      R"("spreadUnit":"%","blurRadius":0.8,"blurRadiusUnit":"%","strokeWidth":0.2,"strokeWidthUnit":"%",)"
      R"("strokePosition":"outside","glowSpread":0.4,"glowSpreadUnit":"%"})";
  // The array row sets the first seven fields by position and leaves the others alone. Reading
  // keeps the colour as text: "#fff" passes here and is only interpreted when the style is
  // resolved.
  run_rows<LayerStyleParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      // Double precision where the table says so: 0.1 keeps its f64 digits.
      reads(R"({"opacity":1,"offsetX":0.1})", AllContexts, with(defaults, {{"offsetX", "0.1"}})),
      reads(R"(["stroke","#fff",0.5,1,2,3,"px"])", AllContexts,
            with(defaults, {{"effectType", R"("stroke")"},
                            {"color", R"("#fff")"},
                            {"opacity", "0.5"},
                            {"offsetX", "1.0"},
                            {"offsetY", "2.0"},
                            {"spread", "3.0"},
                            {"spreadUnit", R"("px")"}})),
      fails(R"({"offsetX":"4"})", FromValue, R"(invalid type: string "4", expected f64)"),
      fails(R"(["drop_shadow","#000000",1,0,0,0,"%",0.8,"%",0.2,"%","outside",0.4,"%",0])", FromValue,
            "invalid length 15, expected fewer elements in array"),
  });
}

// Fields without a default print as null, so unset stays distinct from zero. Apart from the
// process itself, only ignoreAlpha, processingMode and the five units have a value when the input
// omits them.
const std::string kEcho =
    R"({"effectType":"echo","scanDirection":null,"ignoreAlpha":false,"phase":null,"processingMode":"interleaved",)"
    R"("inGain":null,"outGain":null,"delay":null,"decay":null,"gain":null,"depth":null,"regen":null,"width":null,)"
    R"("speed":null,"shape":null,"freq":null,"levelIn":null,"levelOut":null,"amount":null,"tempo":null,)"
    R"("attack":null,"softKnee":null,"threshold":null,"ratio":null,"makeup":null,"frequency":null,"bits":null,)"
    R"("mix":null,"delayUnit":"%","depthUnit":"%","freqUnit":"%","frequencyUnit":"%","speedUnit":"%"})";

// An explicit null means unset for the optional fields, but it is a type error for effectType and
// ignoreAlpha, which always hold a value. The missing process is reported even when other keys
// were read, and an empty array reports its length instead of a missing field.
TEST(SonificationParameters, NeedsItsProcessAndLeavesTheRestUnset) {
  // In the row with four items, null takes the place of scanDirection so that true and 0.5 land on
  // ignoreAlpha and phase. The fields freq and frequency are separate, and a row sets both to show
  // that neither overwrites the other.
  run_rows<SonificationParameters>({
      reads(R"({"effectType":"echo"})", AllContexts, kEcho),
      reads(R"(["echo"])", AllContexts, kEcho),
      reads(R"({"effectType":"echo","delay":null,"mix":0.5,"shape":"sine","freq":2,"frequency":440})", AllContexts,
            with(kEcho, {{"shape", R"("sine")"}, {"freq", "2.0"}, {"frequency", "440.0"}, {"mix", "0.5"}})),
      reads(R"(["echo",null,true,0.5])", AllContexts, with(kEcho, {{"ignoreAlpha", "true"}, {"phase", "0.5"}})),
      fails("{}", FromValue | FromBuffered, "missing field `effectType`"),
      fails(R"({"mix":0.5,"delayUnit":"px"})", FromValue, "missing field `effectType`"),
      fails("[]", FromValue | FromBuffered,
            "invalid length 0, expected struct SonificationParameters with 33 elements"),
      fails(R"({"effectType":"echo","mix":"0.5"})", FromValue, R"(invalid type: string "0.5", expected f32)"),
      fails(R"({"effectType":"echo","shape":3})", FromValue, "invalid type: integer `3`, expected a string"),
      fails(R"({"effectType":null})", FromValue, "invalid type: null, expected a string"),
      fails(R"({"effectType":"echo","ignoreAlpha":null})", FromValue, "invalid type: null, expected a boolean"),
      fails(R"(["echo",null,false,null,"interleaved",null,null,null,null,null,null,null,null,null,null,null,null,)"
            R"(null,null,null,null,null,null,null,null,null,null,null,"%","%","%","%","%",0])",
            FromValue, "invalid length 34, expected fewer elements in array"),
  });
}

// The matcher returns a key's position in the record's declaration order, the same order in which
// kEcho prints the fields.
TEST(SonificationParameters, KeyMatcher) {
  // The index is the expected result, so a key added in the middle shifts each one after it. For
  // example, freq must give 15 and frequency 25 although one begins with the other.
  const char* keys[] = {"effectType", "scanDirection", "ignoreAlpha", "phase",    "processingMode", "inGain",
                        "outGain",    "delay",         "decay",       "gain",     "depth",          "regen",
                        "width",      "speed",         "shape",       "freq",     "levelIn",        "levelOut",
                        "amount",     "tempo",         "attack",      "softKnee", "threshold",      "ratio",
                        "makeup",     "frequency",     "bits",        "mix",      "delayUnit",      "depthUnit",
                        "freqUnit",   "frequencyUnit", "speedUnit"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(identify_sonification_field(keys[i]), i) << keys[i];
  // 33 is one past the last index and means no match. These near misses differ by case, a trailing
  // space, a dropped letter or a lone suffix, which a matcher that compares only length or a few
  // characters could accept.
  for (const char* other : {"", "Freq", "frequency ", "freqency", "effecttype", "unit"})
    EXPECT_EQ(identify_sonification_field(other), 33u) << other;
}

}  // namespace
}  // namespace qv::effects
