// The file inputs of the audio mix and the live audio session, and the audio track of an
// animation export, as rows of the record runner.
#include "audio/audio_inputs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::audio {
namespace {

using namespace json::testing;

// The six optional times as they are written when none was given: each key is present with null,
// whether the input left it out or set it to null.
const std::string nulls =
    R"("clipStartSec":null,"clipEndSec":null,"fadeInSec":null,"fadeOutSec":null,"fadeStartSec":null,"fadeEndSec":null)";

TEST(FileInput, OwnKeysThenTheMixKeys) {
  // Each row gives an input, the contexts it is read in, and the text written back or the error.
  // Errors read from text add a position, here the closing brace: column 44 for the missing
  // `muted` and 67 for the second `id`. That duplicate is thus reported only once the whole object
  // has been read, as the mix keys are judged after the input's own. The array form is refused,
  // though the export config below accepts it.
  run_rows<FileInput>({
      reads(R"({"path":"a.wav","offsetSec":0,"id":"f1","gain":1,"muted":false})", AllContexts,
            R"({"path":"a.wav","offsetSec":0.0,)" + nulls + R"(,"id":"f1","gain":1.0,"muted":false})"),
      // The mix keys may stand anywhere; the mixer's further keys are dropped.
      reads(
          R"({"muted":true,"kind":"file","path":"b.wav","gain":0.5,"filename":"b.wav","offsetSec":-1.5,"clipStartSec":2,)"
          R"("clipEndSec":null,"fadeInSec":0.25,"fadeOutSec":1,"fadeStartSec":3,"fadeEndSec":9,"id":"f2"})",
          AllContexts,
          R"({"path":"b.wav","offsetSec":-1.5,"clipStartSec":2.0,"clipEndSec":null,"fadeInSec":0.25,"fadeOutSec":1.0,)"
          R"("fadeStartSec":3.0,"fadeEndSec":9.0,"id":"f2","gain":0.5,"muted":true})"),
      // A gain beyond the 32-bit range is an infinity, written as null.
      reads(R"({"path":"a","offsetSec":0,"id":"f","gain":1e40,"muted":false})", AllContexts,
            R"({"path":"a","offsetSec":0.0,)" + nulls + R"(,"id":"f","gain":null,"muted":false})"),
      // The input's own keys are judged first, then the mix keys, each in declaration order.
      fails(R"({"id":"f","gain":1,"muted":false})", FromTree, "missing field `path`"),
      fails(R"({"path":"a","id":"f","gain":1,"muted":false})", FromTree, "missing field `offsetSec`"),
      fails(R"({"path":"a","offsetSec":0,"gain":1,"muted":false})", FromTree, "missing field `id`"),
      fails(R"({"path":"a","offsetSec":0,"muted":false})", FromTree, "missing field `id`"),
      fails(R"({"path":"a","offsetSec":0,"id":"f","muted":false})", FromTree, "missing field `gain`"),
      fails(R"({"path":"a","offsetSec":0,"id":"f","gain":1})", FromText, "missing field `muted` at line 1 column 44"),
      fails(R"({"path":"a","offsetSec":0,"id":"f","gain":"1","muted":false})", FromTree,
            R"(invalid type: string "1", expected f32)"),
      fails(R"({"path":"a","offsetSec":0,"id":"f","gain":1,"muted":0})", FromTree,
            "invalid type: integer `0`, expected a boolean"),
      fails(R"({"path":"a","offsetSec":0,"id":"f","id":"g","gain":1,"muted":false})", FromText,
            "duplicate field `id` at line 1 column 67"),
      fails(R"({"path":"a","offsetSec":0,"clipEndSec":"5","id":"f","gain":1,"muted":false})", FromTree,
            R"(invalid type: string "5", expected f64)"),
      fails(R"(["a",0,null,null,null,null,null,null,"f",1,false])", FromTree,
            "invalid type: sequence, expected struct FileInput"),
  });
}

TEST(FileInput, ListAndWriter) {
  // The second input mixes both ways of giving no time: `clipEndSec` is an explicit null, and the
  // other absent times are simply left out.
  auto inputs = file_inputs_from_value(*json::parse(
      R"([{"path":"a.wav","offsetSec":0,"id":"f1","gain":1,"muted":false},)"
      R"({"path":"b.wav","offsetSec":2.5,"clipEndSec":null,"fadeInSec":0.1,"id":"f2","gain":0.1,"muted":true}])"));
  // Asserted, not just expected, because the lines below index into the list.
  ASSERT_TRUE(inputs.ok()) << inputs.error().display();
  ASSERT_EQ(inputs->size(), 2u);
  EXPECT_FALSE((*inputs)[1].clip_end_sec.has_value());
  EXPECT_EQ(
      serialize_file_input((*inputs)[1]),
      R"({"path":"b.wav","offsetSec":2.5,"clipStartSec":null,"clipEndSec":null,"fadeInSec":0.1,"fadeOutSec":null,)"
      R"("fadeStartSec":null,"fadeEndSec":null,"id":"f2","gain":0.1,"muted":true})");
  // One bad input fails the whole list.
  EXPECT_EQ(
      file_inputs_from_value(
          *json::parse(R"([{"path":"a","offsetSec":0,"id":"f","gain":1,"muted":false},{"path":"b","offsetSec":0}])"))
          .error()
          .display(),
      "missing field `id`");
  // An empty object is not taken for an empty list; it is an error.
  EXPECT_EQ(file_inputs_from_value(*json::parse("{}")).error().display(), "invalid type: map, expected a sequence");

  // These stand for the keys left over after an input has taken its own. The object is a list of
  // pairs, so it can hold the same key twice, and `kind`, which the mix does not know, is passed
  // over.
  json::Content::Object unclaimed{{"kind", json::Content(std::string("live"))},
                                  {"gain", json::Content(0.5)},
                                  {"id", json::Content(std::string("m"))},
                                  {"muted", json::Content(false)}};
  auto mix = read_audio_input_mix(unclaimed);
  ASSERT_TRUE(mix.ok()) << mix.error().display();
  EXPECT_EQ(mix->id, "m");
  // 0.5 has an exact 32-bit form, so the narrowed gain can be compared without a tolerance.
  EXPECT_EQ(mix->gain, 0.5f);
  // The same list is read again with a second `id` at its end. The repeated key is an error;
  // neither the first value nor the last one wins.
  unclaimed.emplace_back("id", json::Content(std::string("n")));
  EXPECT_EQ(read_audio_input_mix(unclaimed).error().display(), "duplicate field `id`");
}

TEST(AudioExportConfig, OptionalTimesMayBeLeftOut) {
  // The full form in which both the short object and the seven-element array must be written back.
  // Keys left out appear as null, and the unknown `codec` is gone.
  const std::string plain =
      R"({"sourcePath":"a.mp3","trimInSecs":1.5,"trimOutSecs":null,"startOffsetSecs":null,"outputDurationSecs":null,"volume":null,"enabled":true})";
  // In the array form the position decides. Missing optional elements count as nothing, so
  // `["a",0]` passes indexes 2 to 5 and fails at the required index 6, which gives "invalid length
  // 6" for two elements. `["a"]` already fails at index 1, the required trim-in time.
  // `["a",0,true]` fails on type, because its third element is taken as the trim-out time and not
  // as `enabled`. Reading from text adds a position to the message, hence the separate row for it.
  run_rows<std::optional<AudioExportConfig>>({
      reads("null", AllContexts, "null"),
      reads(R"({"sourcePath":"a.mp3","trimInSecs":1.5,"enabled":true,"codec":"aac"})", AllContexts, plain),
      reads(R"(["a.mp3",1.5,null,null,null,null,true])", AllContexts, plain),
      reads(
          R"({"sourcePath":"s","trimInSecs":0,"trimOutSecs":9,"startOffsetSecs":-1,"outputDurationSecs":8,"volume":0.5,"enabled":false})",
          AllContexts,
          R"({"sourcePath":"s","trimInSecs":0.0,"trimOutSecs":9.0,"startOffsetSecs":-1.0,"outputDurationSecs":8.0,"volume":0.5,"enabled":false})"),
      fails("{}", FromTree, "missing field `sourcePath`"),
      fails(R"({"sourcePath":"a","enabled":true})", FromTree, "missing field `trimInSecs`"),
      fails(R"({"sourcePath":"a","trimInSecs":0})", FromTree, "missing field `enabled`"),
      fails("[]", FromTree, "invalid length 0, expected struct AudioExportConfig with 7 elements"),
      fails(R"(["a"])", FromTree, "invalid length 1, expected struct AudioExportConfig with 7 elements"),
      fails(R"(["a",0])", AllContexts & ~FromText,
            "invalid length 6, expected struct AudioExportConfig with 7 elements"),
      fails(R"(["a",0])", FromText,
            "invalid length 6, expected struct AudioExportConfig with 7 elements at line 1 column 7"),
      fails(R"(["a",0,null,null,null,null])", FromTree,
            "invalid length 6, expected struct AudioExportConfig with 7 elements"),
      fails(R"(["a",0,null,null,null,null,true,1])", FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"(["a",0,true])", FromTree, "invalid type: boolean `true`, expected f64"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct AudioExportConfig"),
      fails(R"("a.mp3")", FromTree, R"(invalid type: string "a.mp3", expected struct AudioExportConfig)"),
  });
  // Null is a successful read of no config, so there are two layers: the result of the read, then
  // the optional inside it.
  EXPECT_FALSE(audio_export_config_from_value(json::Value())->has_value());
  // The written form is itself valid input, with its explicit nulls for the optional times.
  EXPECT_EQ((*audio_export_config_from_value(*json::parse(plain)))->trim_in_secs, 1.5);
}

}  // namespace
}  // namespace qv::audio
