// The live audio program as the page sends it with the pump's prepare request, as rows of the
// record runner: every key declared, checked for shape and type only, unknown keys refused.
#include "audio/live_audio_program.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "object_text.hpp"
#include "record_runner.hpp"

namespace qv::audio {
namespace {

using namespace json::testing;

using Obj = ObjectText;

// The keys stand in declaration order and the numbers carry a decimal point, because rows compare
// the text written back with this same string. An integer such as 1 would come back as 1.0 and no
// longer match.
const std::string envelope = R"({"attackSec":0.01,"decaySec":0.25,"gain":1.5,"floor":0.0})";

// Written as read: every key in declaration order, floats in their written form.
const Obj source{{
    {"kind", R"("audio")"},
    {"feature", R"("beat")"},
    {"band", "null"},
    {"bandLowHz", "null"},
    {"bandHighHz", "null"},
    {"drumHitSource", "null"},
    {"beatInterval", "1.0"},
    {"beatSubdivision", "2.0"},
    {"beatGridMode", R"("manual")"},
    {"manualBpm", "128.0"},
    {"manualPhaseSecs", "0.5"},
    {"envelope", envelope},
}};

// Also both input and expected output, so it keeps the written form. fixedHitStrength is true here
// so that the row which leaves the key out shows a visible change to false, and EntryPoints relies
// on the reverse direction and on the true flag.
const Obj motion{{
    {"baseRatePctPerSec", "0.0"},
    {"audioRatePctPerSec", "12.5"},
    {"hitDeltaPct", "5.0"},
    {"fixedHitStrength", "true"},
    {"hitResponse", R"("smooth")"},
    {"hitAccelSec", "0.05"},
    {"hitDecelSec", "0.4"},
    {"direction", R"("reverse")"},
    {"shape", R"("ramp")"},
}};

// A cycle program with a delta of 0.5: EntryPoints takes the Cycle alternative out of the variant
// and expects that value, so changing the kind here breaks that test as well as the written form.
const std::string linked = R"({"timeWarpAmount":100.0,"program":{"kind":"cycle","delta":0.5,"durationSeconds":2.0}})";

// Built from the texts above. Objects at namespace scope in one source file are initialised in the
// order they are defined, so envelope, source, motion and linked must stay above this one, or it
// would copy strings that do not exist yet.
const Obj binding{{
    {"instanceId", R"("inst-1")"},
    {"trackId", R"("trk-1")"},
    {"targetId", R"("fx-1")"},
    {"parameterPath", R"("amount")"},
    {"startTimeSeconds", "1.0"},
    {"endTimeSeconds", "9.5"},
    {"baselineValue", "0.25"},
    {"range", R"({"min":0.0,"max":1.0})"},
    {"overflow", R"("mirror")"},
    {"source", source.text()},
    {"mode", R"("motion")"},
    {"amplitudePct", "80.0"},
    {"motion", motion.text()},
    {"linked", linked},
}};

// Takes the whole JSON array as text, brackets included, so a row can also hand over something
// malformed or nested without another helper.
std::string program(const std::string& bindings) { return R"({"bindings":)" + bindings + "}"; }

// The program is optional, so null reads as an empty optional and is written back as null, while
// an empty object is an error because bindings is required. In the array form the outer brackets
// stand for the record and its one element is the list: [[]] is a program with no bindings, [] is
// a record of length 0. Errors read from text add a position: column 24 is the closing quote of
// the unknown key "version".
TEST(NativeLiveAudioProgram, Program) {
  run_rows<std::optional<NativeLiveAudioProgram>>({
      reads("null", AllContexts, "null"),
      reads(program("[]"), AllContexts, program("[]")),
      reads("[[]]", AllContexts, program("[]")),
      reads(program("[" + binding.text() + "]"), AllContexts, program("[" + binding.text() + "]")),
      fails("{}", FromTree, "missing field `bindings`"),
      fails(R"({"bindings":[],"version":1})", FromTree, "unknown field `version`, expected `bindings`"),
      fails(R"({"bindings":[],"version":1})", FromText,
            "unknown field `version`, expected `bindings` at line 1 column 24"),
      fails("[]", FromTree, "invalid length 0, expected struct NativeLiveAudioProgram with 1 elements"),
      fails("[[],[]]", FromValue, "invalid length 2, expected fewer elements in array"),
      fails(R"({"bindings":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails(R"("live")", FromTree, R"(invalid type: string "live", expected struct NativeLiveAudioProgram)"),
      // A fault deep inside one binding fails the whole program, with nothing kept.
      fails(program(
                "[" + binding.text() + "," +
                binding
                    .with("source",
                          source.with("envelope", R"({"attackSec":0,"decaySec":0,"gain":1,"floor":0,"knee":1})").text())
                    .text() +
                "]"),
            FromTree, "unknown field `knee`, expected one of `attackSec`, `decaySec`, `gain`, `floor`"),
  });
}

// One row for each rule of a binding: what may be left out, what is kept as given, and which error
// is reported first. With both targetId and motion missing, the message names targetId, which is
// declared earlier. Enumeration names are matched by case, so "Motion" is refused where "motion"
// reads.
TEST(NativeLiveAudioProgram, Binding) {
  // The written form for a binding without a link. The key is written as null even when the input
  // left it out, so both spellings of the input share this one expected text.
  const std::string bare = binding.with("linked", "null").text();
  // The positional row gives fourteen elements in declaration order, whole numbers among them: 0,
  // 1 and 100 are written as 0.0, 1.0 and 100.0, and the range [null,null] becomes an object with
  // both keys. Leaving the final null off gives length 13 and an error, so a key that may be
  // omitted by name still needs its place in an array.
  run_rows<NativeLiveAudioBinding>({
      reads(binding.text(), AllContexts, binding.text()),
      // No link: the key left out, or null.
      reads(binding.without("linked").text(), AllContexts, bare),
      reads(bare, AllContexts, bare),
      // Nothing is repaired or judged.
      reads(
          binding.with("amplitudePct", "-40").with("range", R"({"min":5,"max":-5})").with("endTimeSeconds", "0").text(),
          AllContexts,
          binding.with("amplitudePct", "-40.0")
              .with("range", R"({"min":5.0,"max":-5.0})")
              .with("endTimeSeconds", "0.0")
              .text()),
      reads(binding.with("instanceId", R"("")").text(), AllContexts, binding.with("instanceId", R"("")").text()),
      reads(R"(["i","t","e","p",0,1,0,[null,null],"clamp",)" + source.text() + R"(,"direct",100,)" + motion.text() +
                ",null]",
            AllContexts,
            R"({"instanceId":"i","trackId":"t","targetId":"e","parameterPath":"p","startTimeSeconds":0.0,)"
            R"("endTimeSeconds":1.0,"baselineValue":0.0,"range":{"min":null,"max":null},"overflow":"clamp","source":)" +
                source.text() + R"(,"mode":"direct","amplitudePct":100.0,"motion":)" + motion.text() +
                R"(,"linked":null})"),
      // The array form holds the link's place too.
      fails(
          R"(["i","t","e","p",0,1,0,[null,null],"clamp",)" + source.text() + R"(,"direct",100,)" + motion.text() + "]",
          FromTree, "invalid length 13, expected struct NativeLiveAudioBinding with 14 elements"),
      fails(binding.without("targetId").without("motion").text(), FromTree, "missing field `targetId`"),
      fails(binding.with("instanceId", "7").text(), FromTree, "invalid type: integer `7`, expected a string"),
      fails(binding.with("amplitudePct", R"("80")").text(), FromTree, R"(invalid type: string "80", expected f64)"),
      fails(binding.with("source", "null").text(), FromTree, "invalid type: null, expected struct AudioSource"),
      fails(binding.with("overflow", R"("bounce")").text(), FromTree,
            "unknown variant `bounce`, expected one of `clamp`, `wrap`, `mirror`"),
      fails(binding.with("mode", R"("Motion")").text(), FromTree,
            "unknown variant `Motion`, expected `direct` or `motion`"),
      fails(binding.with("enabled", "true").text(), FromTree,
            "unknown field `enabled`, expected one of `instanceId`, `trackId`, `targetId`, `parameterPath`, "
            "`startTimeSeconds`, `endTimeSeconds`, `baselineValue`, `range`, `overflow`, `source`, `mode`, "
            "`amplitudePct`, `motion`, `linked`"),
      fails(binding.with("linked", R"({"timeWarpAmount":1})").text(), FromTree, "missing field `program`"),
      fails(binding.with("range", R"({"min":0,"max":"1"})").text(), FromTree,
            R"(invalid type: string "1", expected f64)"),
  });
}

// Covers the reading of a source in three forms: the full object, a sparse object, and a
// twelve-element array. An object with just kind, feature, band and envelope is written back with
// all twelve keys, the absent ones as null, so output does not depend on which form came in.
TEST(NativeLiveAudioProgram, Source) {
  // An enumeration may also be a map with one key and a null payload, so {"audio":null} equals
  // "audio" and is written as the plain string. The low band edge of 8000 above the high edge of
  // 20 still reads, since no order is checked. In the text row for beatGridMode, column 158 is the
  // digit 1 itself, so changing the length of any earlier key or value in the shared source moves
  // that number.
  run_rows<AudioSource>({
      reads(source.text(), AllContexts, source.text()),
      reads(source.with("kind", R"({"audio":null})").text(), AllContexts, source.text()),
      // Optional keys may be left out or null; whole numbers read as floats.
      reads(R"({"kind":"audio","feature":"band","band":2,"envelope":)" + envelope + "}", AllContexts,
            source.with("feature", R"("band")")
                .with("band", "2.0")
                .with("beatInterval", "null")
                .with("beatSubdivision", "null")
                .with("beatGridMode", "null")
                .with("manualBpm", "null")
                .with("manualPhaseSecs", "null")
                .text()),
      reads(source.with("manualBpm", "120").with("drumHitSource", R"({"kick":null})").text(), AllContexts,
            source.with("manualBpm", "120.0").with("drumHitSource", R"("kick")").text()),
      // Any combination of feature and optional keys reads; a fractional band too.
      reads(source.with("feature", R"("rms")")
                .with("band", "1.5")
                .with("bandLowHz", "8000")
                .with("bandHighHz", "20")
                .text(),
            AllContexts,
            source.with("feature", R"("rms")")
                .with("band", "1.5")
                .with("bandLowHz", "8000.0")
                .with("bandHighHz", "20.0")
                .text()),
      reads(R"(["audio","band",null,null,null,null,null,null,null,null,null,)" + envelope + "]", AllContexts,
            R"({"kind":"audio","feature":"band","band":null,"bandLowHz":null,"bandHighHz":null,"drumHitSource":null,)"
            R"("beatInterval":null,"beatSubdivision":null,"beatGridMode":null,"manualBpm":null,"manualPhaseSecs":null,)"
            R"("envelope":)" +
                envelope + "}"),
      fails(R"(["audio","band",null,null,null,null,null,null,null,null,null])", FromTree,
            "invalid length 11, expected struct AudioSource with 12 elements"),
      fails(source.with("kind", R"("midi")").text(), FromTree, "unknown variant `midi`, expected `audio`"),
      fails(source.with("kind", R"("Audio")").text(), FromTree, "unknown variant `Audio`, expected `audio`"),
      fails(source.with("feature", R"("pitch")").text(), FromTree,
            "unknown variant `pitch`, expected one of `rms`, `band`, `bandRange`, `onset`, `beat`, `drum`"),
      fails(source.with("drumHitSource", R"("tom")").text(), FromTree,
            "unknown variant `tom`, expected one of `kick`, `snare`, `hihat`, `custom`"),
      fails(source.with("beatGridMode", "1").text(), FromTree, "invalid type: integer `1`, expected string or map"),
      fails(source.with("beatGridMode", "1").text(), FromText, "expected value at line 1 column 158"),
      fails(source.without("envelope").text(), FromTree, "missing field `envelope`"),
      fails(source.without("kind").without("feature").text(), FromTree, "missing field `kind`"),
      fails(source.with("envelope", R"({"attackSec":0,"decaySec":0,"gain":null,"floor":0})").text(), FromTree,
            "invalid type: null, expected f64"),
      fails(source.with("envelope", "[0,0,1]").text(), FromTree,
            "invalid length 3, expected struct Envelope with 4 elements"),
      fails(source.with("channel", "0").text(), FromTree,
            "unknown field `channel`, expected one of `kind`, `feature`, `band`, `bandLowHz`, `bandHighHz`, "
            "`drumHitSource`, `beatInterval`, `beatSubdivision`, `beatGridMode`, `manualBpm`, `manualPhaseSecs`, "
            "`envelope`"),
  });
}

// A missing fixedHitStrength reads as false, but an explicit null is refused: the default belongs
// to the absent key, not to a null value. hitDeltaPct has no such default and its absence is an
// error.
TEST(NativeLiveAudioProgram, Motion) {
  // The array row has nine elements in declaration order. The two map rows fail for different
  // reasons: {"jump":null,"smooth":null} has two keys where a variant takes one, and {"forward":0}
  // names a good variant but carries a payload other than null.
  run_rows<MotionOptions>({
      reads(motion.text(), AllContexts, motion.text()),
      reads(motion.without("fixedHitStrength").text(), AllContexts, motion.with("fixedHitStrength", "false").text()),
      reads(R"([0,10,5,false,"jump",0,0,"forward","ramp"])", AllContexts,
            R"({"baseRatePctPerSec":0.0,"audioRatePctPerSec":10.0,"hitDeltaPct":5.0,"fixedHitStrength":false,)"
            R"("hitResponse":"jump","hitAccelSec":0.0,"hitDecelSec":0.0,"direction":"forward","shape":"ramp"})"),
      fails(motion.with("fixedHitStrength", "null").text(), FromTree, "invalid type: null, expected a boolean"),
      fails(motion.with("shape", R"("sine")").text(), FromTree, "unknown variant `sine`, expected `ramp`"),
      fails(motion.with("hitResponse", R"({"jump":null,"smooth":null})").text(), FromTree,
            "invalid value: map, expected map with a single key"),
      fails(motion.with("direction", R"({"forward":0})").text(), FromTree, "invalid type: integer `0`, expected unit"),
      fails(motion.without("hitDeltaPct").text(), FromTree, "missing field `hitDeltaPct`"),
  });
}

// The shared conventions, shown on the smallest record that refuses unknown keys.
TEST(NativeLiveAudioProgram, Range) {
  // Both bounds are optional by name, so {} reads, yet the array form needs both places and [null]
  // is refused. For [1, 2, 3] the two readers differ: a parsed value knows its length and reports
  // 3, while the text reader has taken two elements and stops at the third, the 3 at column 8.
  // Contexts are bit flags, so AllContexts & ~FromText means all but text, whose message carries a
  // position.
  run_rows<ParamRange>({
      reads("{}", AllContexts, R"({"min":null,"max":null})"),
      reads(R"({"max":2})", AllContexts, R"({"min":null,"max":2.0})"),
      reads("[null,-1]", AllContexts, R"({"min":null,"max":-1.0})"),
      fails("[]", FromTree, "invalid length 0, expected struct ParamRange with 2 elements"),
      fails("[null]", FromTree, "invalid length 1, expected struct ParamRange with 2 elements"),
      fails("[1, 2, 3]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails("[1, 2, 3]", FromText, "trailing characters at line 1 column 8"),
      fails(R"({"min":1,"mx":2})", AllContexts & ~FromText, "unknown field `mx`, expected `min` or `max`"),
      fails(R"({"min":1,"mx":2})", FromText, "unknown field `mx`, expected `min` or `max` at line 1 column 13"),
      fails(R"({"min":1,"min":2})", FromText, "duplicate field `min` at line 1 column 14"),
  });
}

// The link wraps a program record that has its own forms, so rows mix them: object in object,
// object in array, and the array ["drift",1,2] in an object whose keys come in reverse order. The
// three valid ones are written as the same text.
TEST(NativeLiveAudioProgram, LinkedBinding) {
  // Whole numbers on the way in, where the expected text below has 1.0 and 2.0. The length matters
  // too: this text is 46 characters long, and the row that expects column 83 counts through it to
  // the closing quote of "warp".
  constexpr const char* kDrift = R"({"kind":"drift","delta":1,"durationSeconds":2})";
  const std::string drift = R"({"timeWarpAmount":0.5,"program":{"kind":"drift","delta":1.0,"durationSeconds":2.0}})";
  // With "1" for timeWarpAmount and no program, the type error is reported, not the missing field:
  // values are checked as they are read, and absence is noticed at the end. The error for loop
  // lists delta and durationSeconds but not kind, which has already been used to choose the
  // variant.
  run_rows<std::optional<LinkedBinding>>({
      reads("null", AllContexts, "null"),
      reads(std::string(R"({"timeWarpAmount":0.5,"program":)") + kDrift + "}", AllContexts, drift),
      reads(std::string("[0.5,") + kDrift + "]", AllContexts, drift),
      reads(R"({"program":["drift",1,2],"timeWarpAmount":0.5})", AllContexts, drift),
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
      fails(R"({"timeWarpAmount":1,"program":{"kind":"drift","delta":1,"durationSeconds":2,"loop":true}})", FromTree,
            "unknown field `loop`, expected `delta` or `durationSeconds`"),
      fails("[]", FromTree, "invalid length 0, expected struct LinkedBinding with 2 elements"),
      fails("[0.5]", FromTree, "invalid length 1, expected struct LinkedBinding with 2 elements"),
      fails(std::string("[0.5,") + kDrift + ",0]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails("5", FromTree, "invalid type: integer `5`, expected struct LinkedBinding"),
  });
}

// Optional enumerations are tested apart from the records that hold them, since null is accepted
// here while any other value must be a string or a map with one key. The same rules are run on two
// enumerations from different namespaces.
TEST(NativeLiveAudioProgram, OptionalEnumerations) {
  // The common tail of the variant errors. It is kept without a position so that the text row can
  // append its own: for "tom" the error is at column 5, the closing quote.
  constexpr const char* kDrums = ", expected one of `kick`, `snare`, `hihat`, `custom`";
  run_rows<std::optional<DrumHitSource>>({
      reads("null", AllContexts, "null"),
      reads(R"("hihat")", AllContexts, R"("hihat")"),
      reads(R"({"kick":null})", AllContexts, R"("kick")"),
      fails(R"("Hihat")", FromTree, std::string("unknown variant `Hihat`") + kDrums),
      fails(R"("tom")", FromText, std::string("unknown variant `tom`") + kDrums + " at line 1 column 5"),
      fails(R"({"kick":1})", FromTree, "invalid type: integer `1`, expected unit"),
      fails("{}", FromTree, "invalid value: map, expected map with a single key"),
      fails(R"({"kick":null,"snare":null})", FromTree, "invalid value: map, expected map with a single key"),
      fails(R"(["kick"])", FromTree, "invalid type: sequence, expected string or map"),
  });
  // With two variants the message says `auto` or `manual`, without the "one of" used for longer
  // lists.
  run_rows<std::optional<document::TempoMode>>({
      reads("null", AllContexts, "null"),
      reads(R"("manual")", AllContexts, R"("manual")"),
      reads(R"({"auto":null})", AllContexts, R"("auto")"),
      fails(R"("Auto")", FromTree, "unknown variant `Auto`, expected `auto` or `manual`"),
      fails("1", FromTree, "invalid type: integer `1`, expected string or map"),
  });
}

// Calls the reading functions directly instead of through the row runner, and checks the fields of
// the resulting structs. A round trip through text could hide two fields swapped in both
// directions; reading the members cannot.
TEST(NativeLiveAudioProgram, EntryPoints) {
  // A default value is JSON null. For the optional readers that is a success holding nothing, so
  // value() is taken first and the optional inside is compared with nullopt.
  const json::Value null;
  EXPECT_EQ(native_live_audio_program_from_value(null).value(), std::nullopt);
  EXPECT_EQ(linked_binding_from_value(null).value(), std::nullopt);
  EXPECT_EQ(drum_hit_source_option_from_value(null).value(), std::nullopt);
  EXPECT_EQ(tempo_mode_option_from_value(json::Value("manual")).value(), document::TempoMode::Manual);

  // The list reader takes the array itself, without the program object around it, and gives the
  // same sequence error for {} as the program's own row does.
  auto bindings = native_live_audio_bindings_from_value(*json::parse("[" + binding.text() + "]"));
  // Must stay ahead of at(0): on a failed read the test stops here with the message instead of
  // reaching for a value that is not there.
  ASSERT_TRUE(bindings.ok()) << bindings.error().display();
  const NativeLiveAudioBinding& b = bindings->at(0);
  EXPECT_EQ(b.source.beat_grid_mode, document::TempoMode::Manual);
  EXPECT_EQ(b.motion.direction, MotionDirection::Reverse);
  // Fatal for the same reason, as the next line goes through the optional. std::get then throws if
  // the variant holds a program other than a cycle.
  ASSERT_TRUE(b.linked.has_value());
  EXPECT_EQ(std::get<document::Cycle>(b.linked->program).delta, 0.5);
  EXPECT_EQ(native_live_audio_bindings_from_value(*json::parse("{}")).error().display(),
            "invalid type: map, expected a sequence");

  // These readers are dereferenced at once, so their inputs are the shared texts that the rows
  // above show to be readable. [1,null] is the array form of a range: min becomes 1.0 and max
  // stays empty.
  EXPECT_EQ(param_range_from_value(*json::parse("[1,null]"))->min, 1.0);
  EXPECT_EQ(audio_source_from_value(*json::parse(source.text()))->manual_bpm, 128.0);
  EXPECT_EQ(envelope_from_value(*json::parse(envelope))->decay_sec, 0.25);
  EXPECT_TRUE(motion_options_from_value(*json::parse(motion.text()))->fixed_hit_strength);
  EXPECT_EQ(motion_shape_from_value(json::Value("ramp")).value(), MotionShape::Ramp);

  // The result is the position in the declared list, counted from zero: kick 0, snare 1, hihat 2,
  // custom 3. Reordering the names would change this number.
  EXPECT_EQ(*identify_drum_hit_source("custom"), 3u);
  // The second argument is the payload of the map form. A 1 there gives the same unit error as the
  // row for {"kick":1}, while a call without it treats the name as a plain string.
  const json::Value one(1);
  EXPECT_EQ(identify_drum_hit_source("kick", &one).error().message, "invalid type: integer `1`, expected unit");
  EXPECT_EQ(identify_drum_hit_source("Kick").error().message,
            "unknown variant `Kick`, expected one of `kick`, `snare`, `hihat`, `custom`");
}

}  // namespace
}  // namespace qv::audio
