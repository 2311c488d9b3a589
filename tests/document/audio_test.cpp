// The audio block of the project document: beat settings, music categories, and the golden
// round trip of a block holding an input of every kind.
#include "document/audio.hpp"

#include <gtest/gtest.h>

#include <string>

#include "golden.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Checks that audio settings survive reading and writing, and that malformed input is refused with
// an exact message. Small pieces are tested first, as table rows and direct calls; the golden
// block is then read as text and as a parsed tree, and both results must agree. The writers are
// checked twice too, since the manifest entry keeps field order while the ticket object sorts its
// keys.
const std::string beat_defaults =
    R"({"tempoMode":"auto","bpm":120.0,"phaseSecs":0.0,"holdSecs":1.75,"changeConfirmSecs":0.0})";

TEST(DocumentAudio, BeatSettings) {
  // Missing trailing elements and absent keys take their defaults, so ["manual",90] changes two
  // fields and leaves three. A null is not the same as absent: null for bpm is refused. Five
  // positions exist, hence the failure at length 6.
  run_rows<BeatSettings>({
      reads("{}", AllContexts, beat_defaults),
      reads("[]", AllContexts, beat_defaults),
      reads(R"(["manual",90])", AllContexts,
            R"({"tempoMode":"manual","bpm":90.0,"phaseSecs":0.0,"holdSecs":1.75,"changeConfirmSecs":0.0})"),
      reads(R"({"tempoMode":{"manual":null},"phaseSecs":0.1,"x":1})", AllContexts,
            R"({"tempoMode":"manual","bpm":120.0,"phaseSecs":0.1,"holdSecs":1.75,"changeConfirmSecs":0.0})"),
      fails(R"({"bpm":"120"})", FromTree, R"(invalid type: string "120", expected f32)"),
      fails(R"({"bpm":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"tempoMode":"Manual"})", FromTree, "unknown variant `Manual`, expected `auto` or `manual`"),
      fails(R"(["auto",120,0,1.75,0,1])", FromValue, "invalid length 6, expected fewer elements in array"),
      fails("{} x", FromText, "trailing characters at line 1 column 4"),
  });
}

TEST(DocumentAudio, PiecesAndEntryPoints) {
  EXPECT_EQ(*identify_tempo_mode("manual"), 1u);
  // A mode carries no payload, so the integer given along with "auto" is the fault even though the
  // name is valid.
  const json::Value one(1);
  EXPECT_EQ(identify_tempo_mode("auto", &one).error().message, "invalid type: integer `1`, expected unit");
  EXPECT_EQ(identify_tempo_mode("Auto").error().message, "unknown variant `Auto`, expected `auto` or `manual`");

  EXPECT_FALSE(read_optional_music_category(" null ")->has_value());
  EXPECT_EQ(read_optional_music_category(R"({"reggae":null})").value(), MusicCategory::Reggae);
  EXPECT_EQ(read_optional_music_category(R"("Rock")").error().display(),
            "unknown variant `Rock`, expected one of `auto`, `electronic`, `hipHop`, `rock`, `pop`, `jazz`, "
            "`classical`, `country`, `blues`, `metal`, `reggae`, `other` at line 1 column 6");

  // The manifest's null beat settings and category are none; absent keys are left out again.
  auto audio = read_audio_settings(R"({"source":"file","beatSettings":null,"musicCategory":null,"inputs":null})");
  // Two layers are checked before **audio below: the read succeeded, and the block was not null.
  ASSERT_TRUE(audio.ok() && audio->has_value());
  EXPECT_EQ(write_audio_settings_entry(**audio), "{\n  \"source\": \"file\",\n  \"offsetSecs\": 0.0\n}");
  json::Value::Object ticket;
  // No audio is stored as an explicit null under the key, not left out. The same object is then
  // reused, so the second call must replace that null.
  audio_settings_to_value(ticket, std::nullopt);
  EXPECT_TRUE(ticket.at("audio").is_null());
  audio_settings_to_value(ticket, **audio);
  EXPECT_EQ(json::write_compact(ticket.at("audio")), R"({"offsetSecs":0.0,"source":"file"})");
}

// Inputs of every kind and reference type, every optional key of the block, in the manifest's
// indented layout.
TEST(DocumentAudio, GoldenRoundTrip) {
  std::string text = testing::golden("audio_settings.json");
  ASSERT_EQ(text.back(), '\n');
  // The writer ends at the closing brace, so the file's final newline has to go before the exact
  // comparison below.
  text.pop_back();
  auto audio = read_audio_settings(text);
  ASSERT_TRUE(audio.ok()) << audio.error().display();
  ASSERT_TRUE(audio->has_value());
  ASSERT_EQ((*audio)->inputs->size(), 5u);
  EXPECT_EQ(write_audio_settings_entry(**audio), text);

  auto from_value = audio_settings_from_value(*json::parse(text));
  ASSERT_TRUE(from_value.ok()) << from_value.error().display();
  EXPECT_EQ(*from_value, *audio);
  // Into a support ticket's object: the same block, its keys sorted, 32-bit floats widened.
  json::Value::Object ticket;
  audio_settings_to_value(ticket, *from_value);
  const json::Value& written = ticket.at("audio");
  EXPECT_EQ(audio_settings_from_value(written).value(), *audio);
  const std::string printed = json::write_compact(written);
  // The phase was read as a 32-bit float, so 0.1 prints as 0.10000000149011612 once widened to 64
  // bits; 128.0 and 0.5 are exact in both sizes.
  EXPECT_TRUE(printed.starts_with(R"({"beatSettings":{"bpm":128.0,"changeConfirmSecs":0.5,"holdSecs":1.75,)"
                                  R"("phaseSecs":0.10000000149011612,"tempoMode":"manual"},"clipEndSecs":72.0,)"))
      << printed;
}

TEST(DocumentAudio, GoldenFaultFailsTheWholeBlock) {
  // The pattern spans two lines and must match the golden's line break and indentation exactly.
  // The reported column is the end of the faulty value: six spaces, nine characters of key and
  // separator, then five for "yes" make 20.
  const std::string bad = testing::planted(testing::golden("audio_settings.json"), R"("gain": 2.0,
      "muted": true)",
                                           R"("gain": 2.0,
      "muted": "yes")");
  auto r = read_audio_settings(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), R"(invalid type: string "yes", expected a boolean at line 54 column 20)");
  // A parsed tree keeps no source positions, so the same fault is expected without its line and
  // column.
  auto v = audio_settings_from_value(*json::parse(bad));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().display(), R"(invalid type: string "yes", expected a boolean)");
}

}  // namespace
}  // namespace qv::document
