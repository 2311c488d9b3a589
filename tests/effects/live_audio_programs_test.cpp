#include "effects/live_audio_programs.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "json/text.hpp"
#include "parameter_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace parameter_rows;

TEST(DrumHitSource, OptionalEnumeration) {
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

TEST(LiveAudioEnumerationReaders, NullIsAbsent) {
  const json::Value null;
  EXPECT_EQ(drum_hit_source_option_from_value(null).value(), std::nullopt);
  EXPECT_EQ(tempo_mode_option_from_value(null).value(), std::nullopt);
  EXPECT_EQ(drum_hit_source_option_from_value(json::Value("snare")).value(), DrumHitSource::Snare);
  EXPECT_EQ(tempo_mode_option_from_value(json::Value("manual")).value(), document::TempoMode::Manual);
}

}  // namespace
}  // namespace qv::effects
