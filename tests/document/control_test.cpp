// Control bindings, their targets, ranges and MIDI and OSC sources, and the project's
// control-input settings, as rows of the record runner.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "document/control.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Checks how control bindings and control-input settings are read, written and refused, from a
// single range up to the whole golden list. Row tables give an input with either its rewritten
// form or its exact error, and direct calls cover the entry points the tables do not name. The
// golden list is read both as text and as a parsed tree, then damaged in one place at a time to
// pin down messages and positions. This first binding is already in written form, so it can serve
// as input and as expected output.
const std::string play = R"({"id":"b1","enabled":true,"target":{"kind":"transport","action":"play"}})";

TEST(ControlBindings, Bindings) {
  // Fields may come by name or by position, and the two forms nest: ["transport","loop"] is a
  // target inside a positional binding. Range, midi and osc may be missing, so three elements
  // suffice although the struct has six; two fail because the target is required. A null midi or
  // osc is left out on writing, while an empty valueOptions list is kept. The duplicate is
  // reported at the closing quote of the second "id" key, column 75.
  run_rows<ControlBinding>({
      reads(play, AllContexts, play),
      reads(R"(["b2",false,["transport","loop"]])", AllContexts,
            R"({"id":"b2","enabled":false,"target":{"kind":"transport","action":"loop"}})"),
      reads(
          R"({"id":"b1","enabled":true,"target":{"action":"stop","effectId":"e","kind":"parameter","parameterPath":"p",)"
          R"("valueOptions":[1,"wide",2.5]},"range":{"min":0,"max":1,"invert":false,"discrete":false,"step":1},)"
          R"("midi":{"mode":"relative","channel":200,"message":"note","number":15,"sensitivity":2,"x":1},"osc":{"address":"/a"}})",
          AllContexts,
          R"({"id":"b1","enabled":true,"target":{"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[1.0,"wide",2.5]},)"
          R"("range":{"min":0.0,"max":1.0,"invert":false,"discrete":false},)"
          R"("midi":{"mode":"relative","channel":200,"message":"note","number":15,"sensitivity":2.0},"osc":{"address":"/a"}})"),
      reads(
          R"({"id":"b","enabled":true,"target":{"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[]},"midi":null,"osc":null})",
          AllContexts,
          R"({"id":"b","enabled":true,"target":{"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[]}})"),
      fails(R"(["b2",false])", FromTree, "invalid length 2, expected struct ControlBinding with 6 elements"),
      fails(R"({"id":"b","target":{"kind":"transport","action":"play"}})", FromTree, "missing field `enabled`"),
      fails(R"({"target":{"kind":"transport","action":"play"}})", FromTree, "missing field `id`"),
      fails(R"({"id":null,"enabled":true,"target":{"kind":"transport","action":"play"}})", FromTree,
            "invalid type: null, expected a string"),
      fails(R"({"id":"b","enabled":true,"target":null})", FromTree,
            "invalid type: null, expected internally tagged enum ControlTarget"),
      fails(R"({"id":"b","enabled":true,"target":{"kind":"macro"}})", FromTree,
            "unknown variant `macro`, expected `parameter` or `transport`"),
      fails(R"({"id":"b","enabled":true,"target":{"action":"play"}})", FromTree, "missing field `kind`"),
      fails(R"({"id":"b","enabled":true,"target":{"kind":"transport","action":"Play"}})", FromTree,
            "unknown variant `Play`, expected one of `playPause`, `play`, `pause`, `stop`, `previousFrame`, "
            "`nextFrame`, `start`, `end`, `loop`"),
      fails(
          R"({"id":"b","enabled":true,"target":{"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[true]}})",
          FromTree, "data did not match any variant of untagged enum ControlChoiceValue"),
      fails(R"({"id":"b","enabled":true,"target":{"kind":"transport","action":"play"},"osc":{"path":"/a"}})", FromTree,
            "missing field `address`"),
      fails(R"({"id":"b","enabled":true,"target":{"kind":"transport","action":"play"},"id":"c"})", FromText,
            "duplicate field `id` at line 1 column 75"),
  });
  // Wrapping the single binding in brackets gives a one-element list that must come back
  // unchanged. A null in place of the list is an error, unlike a null MIDI or OSC source, which
  // reads as none.
  EXPECT_EQ(json::to_compact(*read_control_bindings("[" + play + "]")), "[" + play + "]");
  EXPECT_EQ(control_bindings_from_value(json::Value()).error().message, "invalid type: null, expected a sequence");
}

// Binary mode keeps line endings as stored, which the byte comparison depends on. The path is
// joined from adjacent string literals, so QV_DOCUMENT_DATA has to expand to a literal. If the
// file can't be opened, nothing is inserted into the stream and the result is an empty string.
std::string golden_bindings() {
  std::ifstream in(QV_DOCUMENT_DATA "/control_bindings.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// MIDI sources of every mode, OSC addresses, both together, choice lists and transport
// targets: the list reads and writes back byte for byte, from text and from a value.
TEST(ControlBindings, GoldenRoundTrip) {
  const std::string text = golden_bindings();
  auto from_text = read_control_bindings(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().display();
  ASSERT_EQ(from_text->size(), 7u);
  // The text is compared whole with no trimming, so the golden file must end exactly where the
  // indented writer stops.
  EXPECT_EQ(json::to_indented(*from_text), text);
  auto from_value = control_bindings_from_value(*json::parse(text));
  ASSERT_TRUE(from_value.ok()) << from_value.error().display();
  // Equality with the text result shows that both readers agree on the same list, not merely that
  // both succeed.
  EXPECT_EQ(*from_value, *from_text);

  // The document value sorts every object's keys; it reads back to the same list.
  json::Value::Object doc;
  // The list is stored in the given object under "controlBindings", from where it is fetched again
  // below.
  control_binding_to_value(doc, *from_text);
  const json::Value& list = doc.at("controlBindings");
  // Sorting reaches nested objects as well: "kind" ends up between "effectId" and "parameterPath".
  // Element 1 is chosen because it has a range, a MIDI source and a parameter target together.
  EXPECT_EQ(json::to_compact(list.as_array()->at(1)),
            R"({"enabled":true,"id":"bind-hue","midi":{"channel":2,"message":"cc","mode":"relative","number":16,)"
            R"("sensitivity":0.05},"range":{"discrete":false,"invert":true,"max":180.0,"min":-180.0},)"
            R"("target":{"effectId":"fx-color","kind":"parameter","parameterPath":"adjustments.hue.shift"}})");
  // In the sorted form the tags "kind" and "mode" no longer come first, so this passes just
  // because the reader finds a tag wherever it stands in its object.
  EXPECT_EQ(*control_bindings_from_value(list), *from_text);
}

// `text` with its only occurrence of `from` replaced.
std::string planted(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // EXPECT is used since the ASSERT macros return without a value and can't be used in a function
  // that returns a string. If the pattern is missing, this reports it, and the replace below then
  // throws std::out_of_range because its position is npos.
  EXPECT_NE(at, std::string::npos) << from;
  // The search restarts one character after the first match, so even an overlapping second match
  // is caught. A pattern found twice would leave it unclear which binding was damaged.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// A fault deep in the list refuses all of it. A fault inside a tagged source or target is placed
// where the reader stood once the tagged value was read (past the binding's closing brace when
// the value was its last entry); any other at the faulty value.
TEST(ControlBindings, GoldenDeepFaults) {
  const std::string text = golden_bindings();
  // Columns follow from the two-space layout. For invert, six spaces, ten characters for the key
  // and separator, and the digit give column 17. The faults for sensitivity and channel lie in
  // tagged sources that end their binding, so column 3 is the binding's closing brace. A missing
  // address has no value to point at, so it is placed at the closing brace of the OSC object,
  // column 5.
  const struct {
    std::string from, to, error;
  } faults[] = {
      {R"("invert": true)", R"("invert": 1)", "invalid type: integer `1`, expected a boolean at line 34 column 17"},
      {R"("sensitivity": 0.05)", R"("sensitivity": "0.05")",
       "invalid type: string \"0.05\", expected f64 at line 44 column 3"},
      {R"("channel": 16,)", R"("channel": 300,)", "invalid value: integer `300`, expected u8 at line 106 column 3"},
      {R"("action": "nextFrame")", R"("action": "NextFrame")",
       "unknown variant `NextFrame`, expected one of `playPause`, `play`, `pause`, `stop`, `previousFrame`, "
       "`nextFrame`, `start`, `end`, `loop` at line 113 column 5"},
      {R"("address": "/sort/direction")", R"("adress": "/sort/direction")",
       "missing field `address` at line 91 column 5"},
  };
  for (const auto& f : faults) {
    // Adds the planted text to a failure message, which tells the rows apart, as they share the
    // checks below.
    SCOPED_TRACE(f.to);
    const std::string bad = planted(text, f.from, f.to);
    EXPECT_EQ(read_control_bindings(bad).error().display(), f.error);
    const std::string message = f.error.substr(0, f.error.find(" at line"));
    EXPECT_EQ(control_bindings_from_value(*json::parse(bad)).error().display(), message);
  }
}

TEST(ControlBindings, RangesAndMidi) {
  // Nothing orders the bounds: min 5 with max 1 is accepted and written back as it came. The four
  // fields are required, so a short array or object fails, while the unknown key "step" is
  // dropped.
  run_rows<ControlNumericRange>({
      reads("[0, 1, true, false]", AllContexts, R"({"min":0.0,"max":1.0,"invert":true,"discrete":false})"),
      reads(R"({"max":1,"min":5,"discrete":true,"invert":false,"step":2})", AllContexts,
            R"({"min":5.0,"max":1.0,"invert":false,"discrete":true})"),
      fails(R"({"min":0,"max":1})", FromTree, "missing field `invert`"),
      fails("[0,1,true]", FromTree, "invalid length 3, expected struct ControlNumericRange with 4 elements"),
      fails(R"({"min":0,"max":1,"invert":"no","discrete":false})", FromTree,
            "invalid type: string \"no\", expected a boolean"),
  });
  // A struct with a single field still needs its array or object around it; ["/x"] is the
  // positional form. The unknown "port" is ignored.
  run_rows<ControlOscSource>({
      reads(R"({"address":"/a/b","port":9000})", AllContexts, R"({"address":"/a/b"})"),
      reads(R"(["/x"])", AllContexts, R"({"address":"/x"})"),
      fails("{}", FromTree, "missing field `address`"),
      fails("[]", FromTree, "invalid length 0, expected struct ControlOscSource with 1 elements"),
      fails(R"({"address":7})", FromTree, "invalid type: integer `7`, expected a string"),
  });
  // Null means no source here, so the call succeeds with an empty optional. An empty object is not
  // treated that way; it fails at its closing brace, column 2, for want of an address.
  EXPECT_FALSE(control_osc_source_from_value(json::Value())->has_value());
  EXPECT_FALSE(read_control_osc_source(" null ")->has_value());
  EXPECT_EQ((*read_control_osc_source(R"({"address":"/y"})"))->address, "/y");
  EXPECT_EQ(read_control_osc_source("{}").error().display(), "missing field `address` at line 1 column 2");
  // Indexes follow field order: min 0, max 1, invert 2, discrete 3. A name that matches none gets
  // 4, one past the last field, and is no error; this fits the range row above whose "step" is
  // dropped. Target kinds differ, as an unknown one is an error and the match is case-sensitive.
  EXPECT_EQ(identify_control_numeric_range_field("discrete"), 3u);
  EXPECT_EQ(identify_control_numeric_range_field("step"), 4u);
  EXPECT_EQ(*identify_control_target_kind("transport"), 1u);
  EXPECT_EQ(identify_control_target_kind("Parameter").error().message,
            "unknown variant `Parameter`, expected `parameter` or `transport`");
  // Left open after the channel key, so that a row completes it with a value and a closing brace,
  // for example head + "256}".
  const std::string head = R"({"mode":"absolute","message":"cc","number":7,"channel":)";
  // The channel is held to 0 to 255, not to the sixteen MIDI channels, and 3.0 is refused although
  // it is whole. In the positional form the mode is taken off before counting, so
  // ["switch",3,"cc"] has length 2 of 3. An empty array therefore fails on the missing mode and
  // not on its length. Extra keys are ignored, and the mode may come last.
  run_rows<ControlMidiSource>({
      reads(head + "15}", AllContexts, R"({"mode":"absolute","channel":15,"message":"cc","number":7})"),
      reads(R"({"mode":"switch","channel":1,"message":"note","number":60})", AllContexts,
            R"({"mode":"switch","channel":1,"message":"note","number":60})"),
      reads(R"(["relative",1,"cc",2,0.5])", AllContexts,
            R"({"mode":"relative","channel":1,"message":"cc","number":2,"sensitivity":0.5})"),
      fails(head + "3.0}", AllContexts, "invalid type: floating point `3.0`, expected u8"),
      fails(head + "\"3\"}", AllContexts, "invalid type: string \"3\", expected u8"),
      fails(head + "256}", AllContexts, "invalid value: integer `256`, expected u8"),
      fails(head + "-1}", AllContexts, "invalid value: integer `-1`, expected u8"),
      fails(R"({"mode":"button","channel":1,"message":"CC","number":2})", AllContexts,
            "unknown variant `CC`, expected `cc` or `note`"),
      fails(R"({"mode":"relative","channel":1,"message":"cc","number":2})", AllContexts, "missing field `sensitivity`"),
      fails(R"(["switch",3,"cc"])", AllContexts,
            "invalid length 2, expected struct variant ControlMidiSource::Switch with 3 elements"),
      fails(R"(["switch",3,"cc",64,1])", FromTree, "invalid length 4, expected 3 elements in sequence"),
      fails(R"({"mode":1,"channel":1})", FromTree, "invalid type: integer `1`, expected variant identifier"),
      fails("{}", FromTree, "missing field `mode`"),
      reads(R"({"channel":255,"message":"cc","number":7,"extra":[1],"mode":"absolute"})", AllContexts,
            R"({"mode":"absolute","channel":255,"message":"cc","number":7})"),
      reads(R"({"mode":"relative","channel":0,"message":"cc","number":21,"sensitivity":2})", AllContexts,
            R"({"mode":"relative","channel":0,"message":"cc","number":21,"sensitivity":2.0})"),
      fails(R"({"mode":"button","mode":"button","channel":9,"message":"note","number":36})", FromText,
            "duplicate field `mode` at line 1 column 23"),
      fails(R"("absolute")", FromTree,
            "invalid type: string \"absolute\", expected internally tagged enum ControlMidiSource"),
      fails("[]", FromTree, "missing field `mode`"),
      fails(R"({"mode":"Absolute","channel":1,"message":"cc","number":2})", FromTree,
            "unknown variant `Absolute`, expected one of `absolute`, `relative`, `button`, `switch`"),
  });
  // This type is stricter than ControlMidiSource with the same layout. Unknown keys are refused,
  // and absolute and relative sources accept "cc" alone, while button and switch sources are not
  // bound to one message kind by the type's name. The key list in the error omits "mode", since
  // the tag has been taken out by then.
  run_rows<MidiInputSource>({
      reads(R"(["switch",3,"cc",64])", AllContexts, R"({"mode":"switch","channel":3,"message":"cc","number":64})"),
      fails(R"(["switch",3,"cc"])", AllContexts,
            "invalid length 2, expected struct variant MidiInputSource::Switch with 3 elements"),
      reads(R"({"mode":"button","channel":1,"message":"note","number":2})", AllContexts,
            R"({"mode":"button","channel":1,"message":"note","number":2})"),
      reads(R"({"mode":"relative","channel":1,"message":"cc","number":2,"sensitivity":1})", AllContexts,
            R"({"mode":"relative","channel":1,"message":"cc","number":2,"sensitivity":1.0})"),
      fails(R"({"mode":"relative","channel":1,"message":"note","number":2,"sensitivity":1})", AllContexts,
            "unknown variant `note`, expected `cc`"),
      fails(R"({"mode":"absolute","channel":1,"message":"note","number":2})", AllContexts,
            "unknown variant `note`, expected `cc`"),
      reads(R"({"channel":9,"message":"note","number":36,"mode":"button"})", AllContexts,
            R"({"mode":"button","channel":9,"message":"note","number":36})"),
      fails(R"({"mode":"absolute","channel":0,"message":"cc","number":7,"extra":1})", AllContexts,
            "unknown field `extra`, expected one of `channel`, `message`, `number`"),
      fails("7", FromTree, "invalid type: integer `7`, expected internally tagged enum MidiInputSource"),
      fails(R"({"mode":"switch","channel":1,"message":"cc","number":2,"label":"x"})", AllContexts,
            "unknown field `label`, expected one of `channel`, `message`, `number`"),
  });
}

TEST(ControlBindings, MidiSourceEntryPoints) {
  // Both source types have a tree reader and a text reader, and null gives an empty optional from
  // the four of them. Whitespace before a null in text makes no difference.
  EXPECT_FALSE(control_midi_source_from_value(json::Value())->has_value());
  EXPECT_FALSE(read_control_midi_source(" null")->has_value());
  EXPECT_FALSE(midi_input_source_from_value(json::Value())->has_value());
  EXPECT_FALSE(read_midi_input_source("null")->has_value());
  // The first star opens the result and the second the optional, which leaves the variant whose
  // held alternative is tested.
  EXPECT_TRUE(std::holds_alternative<MidiInputButton>(**read_midi_input_source(R"(["button",9,"note",36])")));
  // Four elements follow the mode where a switch takes three. The displayed error has no line and
  // column, even though the input was text.
  EXPECT_EQ(read_midi_input_source(R"(["switch",3,"cc",64,1])").error().display(),
            "invalid length 4, expected 3 elements in sequence");
}

TEST(ControlBindings, ControlInput) {
  // The port is an unsigned 16-bit number: 0 and 65535 are kept, -1 and 65536 are refused, and so
  // is 9000.0 for being written as a float. A null device or port is left out on writing. For "[]"
  // the reported length is 2, not 0, because the device and port may be missing and the first
  // element that can't be is the third.
  run_rows<ProjectControlInput>({
      reads(R"({"connected":true,"enabled":false})", AllContexts, R"({"connected":true,"enabled":false})"),
      reads(R"({"midiDevice":{"id":"port-1"},"oscPort":65535,"connected":false,"enabled":true})", AllContexts,
            R"({"midiDevice":{"id":"port-1"},"oscPort":65535,"connected":false,"enabled":true})"),
      reads(R"({"midiDevice":null,"oscPort":0,"connected":false,"enabled":true})", AllContexts,
            R"({"oscPort":0,"connected":false,"enabled":true})"),
      reads(R"([["port",null],null,true,true])", AllContexts,
            R"({"midiDevice":{"id":"port"},"connected":true,"enabled":true})"),
      fails(R"({"enabled":false})", FromTree, "missing field `connected`"),
      fails(R"({"oscPort":9000.0,"connected":true,"enabled":true})", FromTree,
            "invalid type: floating point `9000.0`, expected u16"),
      fails(R"({"oscPort":70000,"connected":true,"enabled":true})", FromTree,
            "invalid value: integer `70000`, expected u16"),
      fails(R"({"oscPort":-1,"connected":true,"enabled":true})", FromTree, "invalid value: integer `-1`, expected u16"),
      reads(R"([null,null,true,false])", AllContexts, R"({"connected":true,"enabled":false})"),
      fails(R"({"oscPort":65536,"connected":true,"enabled":true})", FromTree,
            "invalid value: integer `65536`, expected u16"),
      fails(R"({"connected":true,"oscPort":8000})", FromTree, "missing field `enabled`"),
      // Positions are fields: the first element is the device, so a flag there is its wrong type.
      fails(R"([true,false])", FromTree, "invalid type: boolean `true`, expected struct ProjectMidiDevice"),
      fails(R"([null,null,true])", FromTree, "invalid length 3, expected struct ProjectControlInput with 4 elements"),
      fails("[]", FromTree, "invalid length 2, expected struct ProjectControlInput with 4 elements"),
      fails(R"({"midiDevice":{"name":"Pad"},"connected":true,"enabled":true})", FromTree, "missing field `id`"),
  });
}

TEST(ControlBindings, ManifestEntries) {
  auto bindings = read_control_bindings("[" + play + "]");
  auto input = project_control_input_from_value(
      *json::parse(R"({"midiDevice":{"id":"p","name":"Pad"},"connected":true,"enabled":true})"));
  // Both results are dereferenced in the loop, so a failed read must end the test here.
  ASSERT_TRUE(bindings.ok() && input.ok());
  // The entry writers add one key each to an object the caller has opened, so they must run
  // between begin_object and end_object. Output is compared after parsing, which makes the compact
  // and the indented layouts meet the same expectation. The string is created anew on each pass,
  // and before the writer that refers to it.
  for (bool indented : {false, true}) {
    std::string out;
    json::Writer w(out, indented);
    w.begin_object();
    write_control_bindings_entry(w, *bindings);
    write_control_input_entry(w, *input);
    w.end_object();
    EXPECT_EQ(
        *json::parse(out),
        *json::parse(R"({"controlBindings":[)" + play +
                     R"(],"controlInput":{"midiDevice":{"id":"p","name":"Pad"},"connected":true,"enabled":true}})"));
  }
  json::Value::Object doc;
  // Unlike the streamed entry, the document form sorts its keys, so "midiDevice" moves behind
  // "connected" and "enabled".
  project_control_input_to_value(doc, *input);
  EXPECT_EQ(json::to_compact(json::Value(doc)),
            R"({"controlInput":{"connected":true,"enabled":true,"midiDevice":{"id":"p","name":"Pad"}}})");
  // The positions are min, max, invert, discrete, so [1,2,false,true] must give a range that is
  // discrete and not inverted; swapping the two flags would show here.
  EXPECT_EQ(json::to_compact(control_numeric_range_to_value(*read_control_numeric_range("[1,2,false,true]"))),
            R"({"discrete":true,"invert":false,"max":2.0,"min":1.0})");
  // A bare string is not taken as a short form of a tagged target, even though the array form with
  // the kind first is accepted below.
  EXPECT_EQ(control_target_from_value(json::Value("x")).error().message,
            "invalid type: string \"x\", expected internally tagged enum ControlTarget");
  EXPECT_TRUE(read_control_target(R"(["transport","end"])").ok());
}

}  // namespace
}  // namespace qv::document
