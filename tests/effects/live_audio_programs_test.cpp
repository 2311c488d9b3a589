/*
 * Checks the JSON reading of three optional live audio settings: a linked time warp binding, a
 * drum hit source and a tempo mode. The tables run each input through the read contexts and
 * compare the printed result or the exact error. The last test calls the reader functions directly
 * and compares typed values, so it also covers what printed text cannot show.
 */
#include "effects/live_audio_programs.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "json/text.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Both fields are required and an unknown key is an error even when they are present, so a
// misspelt key cannot pass unnoticed. The object accepts its keys in either order, while the array
// form needs the amount first.
TEST(LinkedBinding, RequiredFieldsAndNoOtherKeys) {
  // Whole numbers on purpose: the expected text below prints them as 1.0 and 2.0, which shows they
  // are held as floats.
  constexpr const char* kDrift = R"({"kind":"drift","delta":1,"durationSeconds":2})";
  const std::string drift = R"({"timeWarpAmount":0.5,"program":{"kind":"drift","delta":1.0,"durationSeconds":2.0}})";
  // Errors surface in reading order: a wrongly typed amount is reported before the absent program,
  // in the object and the array form alike. For the unknown key warp, column 83 is the closing
  // quote of the key, so the reader stops there without looking at its value.
  run_rows<std::optional<LinkedBinding>>({
      reads("null", AllContexts, "null"),
      reads(std::string(R"({"timeWarpAmount":0.5,"program":)") + kDrift + "}", AllContexts, drift),
      reads(std::string("[0.5,") + kDrift + "]", AllContexts, drift),
      reads(R"({"program":{"kind":"cycle","delta":-1,"durationSeconds":4},"timeWarpAmount":-2})", AllContexts,
            R"({"timeWarpAmount":-2.0,"program":{"kind":"cycle","delta":-1.0,"durationSeconds":4.0}})"),
      // Missing fields are named in declaration order.
      fails("{}", FromTree, "missing field `timeWarpAmount`"),
      fails(R"({"timeWarpAmount":1})", FromTree, "missing field `program`"),
      fails(R"({"timeWarpAmount":"1"})", FromTree, R"(invalid type: string "1", expected f64)"),
      fails(std::string(R"({"timeWarpAmount":1,"program":)") + kDrift + R"(,"extra":1})", FromTree,
            "unknown field `extra`, expected `timeWarpAmount` or `program`"),
      fails(std::string(R"({"program":)") + kDrift + R"(,"timeWarpAmount":1,"warp":1})", FromText,
            "unknown field `warp`, expected `timeWarpAmount` or `program` at line 1 column 83"),
      // The program's own errors pass through.
      fails(R"({"timeWarpAmount":1,"program":{"kind":"spiral"}})", FromTree,
            "unknown variant `spiral`, expected one of `drift`, `cycle`, `curve`"),
      fails(R"({"timeWarpAmount":1,"program":{"kind":"drift","delta":1}})", FromTree,
            "missing field `durationSeconds`"),
      fails("[]", FromTree, "invalid length 0, expected struct LinkedBinding with 2 elements"),
      fails("[0.5]", FromTree, "invalid length 1, expected struct LinkedBinding with 2 elements"),
      fails(std::string("[0.5,") + kDrift + ",0]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails(R"(["0.5"])", FromTree, R"(invalid type: string "0.5", expected f64)"),
      fails("5", FromTree, "invalid type: integer `5`, expected struct LinkedBinding"),
  });
}

// A variant may be a plain string or an object with that single key and a null value. No key and
// two keys give the same message, and null on its own means absent, not a variant.
TEST(DrumHitSource, OptionalEnumeration) {
  // The list follows declaration order and ends each unknown-variant message; text reads add their
  // position after it.
  constexpr const char* kUnknown = ", expected one of `kick`, `snare`, `hihat`, `custom`";
  run_rows<std::optional<DrumHitSource>>({
      reads("null", AllContexts, "null"),
      reads(R"("hihat")", AllContexts, R"("hihat")"),
      reads(R"({"kick":null})", AllContexts, R"("kick")"),
      fails(R"("Hihat")", FromTree, std::string("unknown variant `Hihat`") + kUnknown),
      fails(R"("tom")", FromTree, std::string("unknown variant `tom`") + kUnknown),
      fails(R"("tom")", FromText, std::string("unknown variant `tom`") + kUnknown + " at line 1 column 5"),
      fails(R"({"kick":1})", FromTree, "invalid type: integer `1`, expected unit"),
      fails("{}", FromTree, "invalid value: map, expected map with a single key"),
      fails(R"({"kick":null,"snare":null})", FromTree, "invalid value: map, expected map with a single key"),
      fails("2", FromTree, "invalid type: integer `2`, expected string or map"),
      fails(R"(["kick"])", FromTree, "invalid type: sequence, expected string or map"),
  });
}

// With just two variants the message says "expected `auto` or `manual`" instead of "one of", so
// the wording depends on how many there are.
TEST(TempoMode, OptionalEnumeration) {
  run_rows<std::optional<document::TempoMode>>({
      reads("null", AllContexts, "null"),
      reads(R"("manual")", AllContexts, R"("manual")"),
      reads(R"({"auto":null})", AllContexts, R"("auto")"),
      fails(R"("Auto")", FromTree, "unknown variant `Auto`, expected `auto` or `manual`"),
      fails("1", FromTree, "invalid type: integer `1`, expected string or map"),
      fails("true", FromTree, "invalid type: boolean `true`, expected string or map"),
  });
}

TEST(LiveAudioReaders, NullIsAbsent) {
  // A default-constructed value is JSON null.
  const json::Value null;
  EXPECT_EQ(linked_binding_from_value(null).value(), std::nullopt);
  EXPECT_EQ(drum_hit_source_option_from_value(null).value(), std::nullopt);
  EXPECT_EQ(tempo_mode_option_from_value(null).value(), std::nullopt);
  // Present values must come back as the matching enumerator, which rules out a reader that
  // answers absent for everything.
  EXPECT_EQ(drum_hit_source_option_from_value(json::Value("snare")).value(), DrumHitSource::Snare);
  EXPECT_EQ(tempo_mode_option_from_value(json::Value("manual")).value(), document::TempoMode::Manual);
}

}  // namespace
}  // namespace qv::effects
