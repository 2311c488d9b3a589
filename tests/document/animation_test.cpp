// The canvas and animation blocks, the document-form tracks and keyframes and the preset
// instances placed on the timeline, as rows of the record runner.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "document/animation.hpp"
#include "golden.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

TEST(DocumentAnimation, Canvas) {
  // A `reads` row gives the input and the text it must be written back as; a `fails` row gives the
  // error. Errors under `FromText` carry a line and column, those under `FromTree` do not. The
  // output follows a fixed field order whatever the input order, drops null options and unknown
  // fields such as `rotation`, and writes whole numbers as 2.0. The duplicate `zoom` is reported
  // at column 29, the closing quote of the second key.
  run_rows<CanvasSettings>({
      reads("{}", AllContexts, "{}"),
      reads(R"({"blankColorSpace":null,"previewQuality":null,"backgroundColor":null,"viewState":null})", AllContexts,
            "{}"),
      reads(
          R"({"backgroundColor":"#222","viewState":{"zoom":2,"panX":-10.5,"panY":0,"rotation":1},"blankColorSpace":"display-p3","previewQuality":0.5})",
          AllContexts,
          R"({"blankColorSpace":"display-p3","viewState":{"zoom":2.0,"panX":-10.5,"panY":0.0},"previewQuality":0.5,"backgroundColor":"#222"})"),
      reads(R"({"blankColorSpace":{"srgb":null},"viewState":[1,2,3]})", FromTree,
            R"({"blankColorSpace":"srgb","viewState":{"zoom":1.0,"panX":2.0,"panY":3.0}})"),
      fails(R"({"viewState":{"zoom":2,"panX":-10.5}})", FromTree, "missing field `panY`"),
      fails(R"({"viewState":{"zoom":"1","panX":0,"panY":0}})", FromTree, "invalid type: string \"1\", expected f64"),
      fails(R"({"viewState":[1,2]})", FromTree, "invalid length 2, expected struct ViewState with 3 elements"),
      fails(R"({"viewState":{"zoom":1,"zoom":1}})", FromText, "duplicate field `zoom` at line 1 column 29"),
      fails(R"({"blankColorSpace":"sRGB"})", FromTree, "unknown variant `sRGB`, expected `srgb` or `display-p3`"),
      fails(R"({"blankColorSpace":1})", FromText, "expected value at line 1 column 20"),
  });
}

// The shortest project that reads, shared by the settings and project tests. It leaves out the
// fields that have defaults.
const std::string project_min =
    R"({"id":"a","name":"Anim","duration":10,"frameRate":30,"tracks":[],"createdAt":"t0","updatedAt":"t1"})";
// What `project_min` is written back as: the absent `frameStep` appears as its default 1, and the
// duration and frame rate gain a decimal point. The other omitted fields stay omitted.
const std::string project_min_out =
    R"({"id":"a","name":"Anim","duration":10.0,"frameRate":30.0,"frameStep":1,"tracks":[],"createdAt":"t0","updatedAt":"t1"})";

TEST(DocumentAnimation, Settings) {
  // `enabled` is the one required field. A null `project` is dropped, while a real one passes
  // through the project's own defaults, as `frameStep` shows. A mode may be written as plain text
  // or as a map with a null value, and its spelling is case-sensitive.
  run_rows<AnimationSettings>({
      reads(R"({"enabled":false})", AllContexts, R"({"enabled":false})"),
      reads(R"({"enabled":true,"previewMode":"realtime","project":)" + project_min + "}", AllContexts,
            R"({"enabled":true,"previewMode":"realtime","project":)" + project_min_out + "}"),
      reads(R"({"enabled":true,"previewMode":{"still":null},"project":null})", AllContexts,
            R"({"enabled":true,"previewMode":"still"})"),
      fails("{}", FromTree, "missing field `enabled`"),
      fails(R"({"enabled":true,"previewMode":"live"})", FromTree,
            "unknown variant `live`, expected one of `still`, `animation`, `realtime`"),
      fails(R"({"enabled":true,"previewMode":"Realtime"})", FromTree,
            "unknown variant `Realtime`, expected one of `still`, `animation`, `realtime`"),
  });
}

TEST(DocumentAnimation, Project) {
  // A false `dropLastFrame` and an empty `presetInstances` are left out on writing. A wrong value
  // is reported when it is met, before missing fields are looked for, so `{"frameStep":2.0}` fails
  // on its type although `id` is absent too. In the array form, slots with defaults are skipped
  // when counting: four elements give length 6, because `frameStep` and `dropLastFrame` can be
  // absent and `tracks`, at index 6, cannot. Seven elements give 9, the index of `createdAt`.
  run_rows<AnimationProject>({
      reads(project_min, AllContexts, project_min_out),
      reads(
          R"({"id":"a","name":"Anim","duration":1.5,"frameRate":24,"frameStep":2,"dropLastFrame":false,"tracks":[],)"
          R"("presetInstances":[],"timelineCollapsedGroups":["g1"],"createdAt":"t0","updatedAt":"t1"})",
          AllContexts,
          R"({"id":"a","name":"Anim","duration":1.5,"frameRate":24.0,"frameStep":2,"tracks":[],"timelineCollapsedGroups":["g1"],"createdAt":"t0","updatedAt":"t1"})"),
      reads(
          R"({"id":"a","name":"A","duration":1,"frameRate":1,"dropLastFrame":true,"tracks":[],"createdAt":"c","updatedAt":"u"})",
          AllContexts,
          R"({"id":"a","name":"A","duration":1.0,"frameRate":1.0,"frameStep":1,"dropLastFrame":true,"tracks":[],"createdAt":"c","updatedAt":"u"})"),
      fails(R"({"id":"a","name":"Anim","duration":10,"frameRate":30,"tracks":[]})", FromTree,
            "missing field `createdAt`"),
      fails(R"({"id":"a","name":"Anim","duration":10,"frameRate":30,"createdAt":"c","updatedAt":"u"})", FromTree,
            "missing field `tracks`"),
      fails(R"({"frameStep":2.0})", FromTree, "invalid type: floating point `2.0`, expected u32"),
      fails(R"({"frameStep":-1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"duration":"10"})", FromTree, "invalid type: string \"10\", expected f64"),
      fails(R"({"timelineCollapsedGroups":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"frameStep":null})", FromTree, "invalid type: null, expected u32"),
      fails(R"(["a","Anim",10,30])", FromTree, "invalid length 6, expected struct AnimationProject with 11 elements"),
      fails(R"(["a","Anim",10,30,1,false,[]])", FromTree,
            "invalid length 9, expected struct AnimationProject with 11 elements"),
      fails(R"(["a","Anim",10,30,1,2])", FromTree, "invalid type: integer `2`, expected a boolean"),
      fails("5", FromTree, "invalid type: integer `5`, expected struct AnimationProject"),
  });
  // The call itself succeeds and the optional inside it is empty, so null means "no project" and
  // not an error. The leading space is skipped. The next line expects the same of a parsed null
  // value.
  EXPECT_FALSE(read_document_animation_project(" null")->has_value());
  EXPECT_FALSE(document_animation_project_from_value(json::Value())->has_value());
  EXPECT_EQ((*read_document_animation_project(project_min))->frame_step, 1u);
}

TEST(DocumentAnimation, TracksAndKeyframes) {
  // Keyframes keep their given order: `k2` at time 2 stays ahead of `k1` at time 1. A keyframe's
  // value can be any JSON, and its object keys come out sorted. A null value counts as present,
  // but leaving the key out is an error. A `step` of 0 is kept as 0.0 and is not treated as
  // absent.
  run_rows<AnimationTrack>({
      reads(R"({"id":"t","effectId":"e1","parameterPath":"amount","keyframes":[]})", AllContexts,
            R"({"id":"t","effectId":"e1","parameterPath":"amount","keyframes":[]})"),
      reads(
          R"({"id":"t","effectId":"e1","parameterPath":"p","step":0,"keyframes":[)"
          R"({"id":"k2","timestamp":2,"value":{"b":[1],"a":null},"interpolation":"wobble","disabled":false},)"
          R"({"id":"k1","name":"first","timestamp":1,"value":null,"interpolation":"linear","bezier":[0.25,0.1,0.25,1],"presetInstanceId":"p1","disabled":true}]})",
          AllContexts,
          R"({"id":"t","effectId":"e1","parameterPath":"p","keyframes":[)"
          R"({"id":"k2","timestamp":2.0,"value":{"a":null,"b":[1]},"interpolation":"wobble"},)"
          R"({"id":"k1","name":"first","timestamp":1.0,"value":null,"interpolation":"linear","bezier":[0.25,0.1,0.25,1.0],"presetInstanceId":"p1","disabled":true}],"step":0.0})"),
      fails(R"({"id":"t","effectId":"e1","parameterPath":"p"})", FromTree, "missing field `keyframes`"),
      fails(
          R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[{"id":"k","timestamp":1,"interpolation":"step"}]})",
          FromTree, "missing field `value`"),
  });
  // A bezier needs exactly four numbers. From text, a fifth is reported as trailing characters at
  // column 76, where that number stands. Null clears the optional `bezier` and `name`, but
  // `disabled` is a plain boolean that may be left out and may not be null. In the array form the
  // interpolation is the last required element, at index 4, so four elements are too few and five
  // are enough.
  run_rows<Keyframe>({
      reads(R"({"id":"k","timestamp":1,"value":5,"interpolation":"step","bezier":null,"name":null})", AllContexts,
            R"({"id":"k","timestamp":1.0,"value":5,"interpolation":"step"})"),
      fails(R"({"id":"k","timestamp":1,"value":5,"interpolation":"step","bezier":[0.25,0.1,0.25]})", FromTree,
            "invalid length 3, expected an array of length 4"),
      fails(R"({"id":"k","timestamp":1,"value":5,"interpolation":"step","bezier":[1,2,3,4,5]})", FromText,
            "trailing characters at line 1 column 76"),
      fails(R"({"id":"k","timestamp":1,"value":5,"interpolation":"step","disabled":null})", FromTree,
            "invalid type: null, expected a boolean"),
      fails(R"(["k",null,1,5])", FromTree, "invalid length 4, expected struct Keyframe with 8 elements"),
      // The array form may stop after the interpolation, or after any later element.
      reads(R"(["k",null,1,5,"ease-in"])", AllContexts,
            R"({"id":"k","timestamp":1.0,"value":5,"interpolation":"ease-in"})"),
      reads(
          R"(["k","n",1,5,"custom",[0,0,1,1],"p"])", AllContexts,
          R"({"id":"k","name":"n","timestamp":1.0,"value":5,"interpolation":"custom","bezier":[0.0,0.0,1.0,1.0],"presetInstanceId":"p"})"),
      fails(R"(["k",null,1,5,"step",null,null,true,0])", FromValue,
            "invalid length 9, expected fewer elements in array"),
      // Any text is kept as it stands; nothing else.
      reads(R"({"id":"k","timestamp":1,"value":5,"interpolation":"bezier"})", AllContexts,
            R"({"id":"k","timestamp":1.0,"value":5,"interpolation":"bezier"})"),
      fails(R"({"id":"k","timestamp":1,"value":5,"interpolation":{"step":null}})", FromTree,
            "invalid type: map, expected a string"),
      fails(R"({"id":"k","timestamp":1,"value":5,"interpolation":{"step":null}})", FromText,
            "invalid type: map, expected a string at line 1 column 50"),
  });
  // Unlike a keyframe, a track in array form cannot drop its last element: four elements fail,
  // although `step` may be missing or null in the object form.
  run_rows<AnimationTrack>({
      reads(R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[],"step":null})", AllContexts,
            R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[]})"),
      reads(R"(["t","e","p",[],2])", AllContexts,
            R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[],"step":2.0})"),
      fails(R"(["t","e","p",[]])", FromTree, "invalid length 4, expected struct AnimationTrack with 5 elements"),
      fails(R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[],"step":"2"})", FromTree,
            R"(invalid type: string "2", expected f64)"),
  });
}

// Every interpolation kind and free interpolation texts, preset-owned and disabled keyframes,
// tracks with and without a step, in the manifest's indented layout.
TEST(DocumentAnimation, GoldenTracksRoundTrip) {
  std::string text = testing::golden("animation_document.json");
  ASSERT_EQ(text.back(), '\n');
  // The golden file ends with a newline that the writer does not produce, so it is removed before
  // the texts are compared byte for byte.
  text.pop_back();
  auto tracks = read_document_animation_tracks(text);
  ASSERT_TRUE(tracks.ok()) << tracks.error().display();
  ASSERT_EQ(tracks->size(), 3u);
  EXPECT_EQ(json::to_indented(*tracks), text);
  // "bezier" is an ordinary text here; it is kept as written and not checked against a list of
  // kinds.
  EXPECT_EQ((*tracks)[0].keyframes[6].interpolation, "bezier");
  // Two keyframes of one track share an id in the golden file. Both survive, so the reader neither
  // merges nor refuses duplicates.
  EXPECT_EQ((*tracks)[1].keyframes[0].id, (*tracks)[1].keyframes[1].id);

  // The same tracks read from an already parsed value must give the same text as those read
  // directly, so the two readers are held to one result.
  auto from_value = document_animation_tracks_from_value(*json::parse(text));
  ASSERT_TRUE(from_value.ok()) << from_value.error().display();
  EXPECT_EQ(json::to_indented(*from_value), text);
  // Into a support bundle's object: the same records, keys sorted.
  json::Value::Object bundle;
  // The function adds its list to the given object under the key `tracks`.
  document_animation_track_to_value(bundle, *from_value);
  const json::Value& written = bundle.at("tracks");
  // Reading the sorted form back and writing it again restores the field order, so the comparison
  // checks the contents and not the key order.
  EXPECT_EQ(json::to_compact(document_animation_tracks_from_value(written).value()), json::to_compact(*tracks));
  EXPECT_TRUE(json::write_compact(written).starts_with(
      R"([{"effectId":"fx-blur","id":"trk-blur","keyframes":[{"id":"k1","interpolation":"linear","name":"Rest",)"));
}

TEST(DocumentAnimation, GoldenTracksFaultFailsTheWholeList) {
  const std::string text = testing::golden("animation_document.json");
  // The two raw strings run across a line break, so they depend on the golden file's exact
  // indentation. Changing its layout means changing them too.
  const std::string bad = testing::planted(text, R"("value": "#ffcc00",
        "interpolation": "ease-in-out",)",
                                           R"("value": "#ffcc00",
        "interpolation": null,)");
  // One null interpolation, deep in one track, refuses the entire list; no partial result is
  // returned.
  auto r = read_document_animation_tracks(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "invalid type: null, expected a string at line 98 column 29");
  // The same fault through the value reader has the same wording without a position, since a
  // parsed value no longer knows where it stood in the text.
  auto v = document_animation_tracks_from_value(*json::parse(bad));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().display(), "invalid type: null, expected a string");
}

// The shortest preset instance that reads: seven required fields and nothing else. Other tests
// extend it through `instance`, and some expected columns count on its length of 105 characters.
const std::string instance_min =
    R"({"id":"p","trackId":"t","presetType":"lfo","parameters":{},"startTime":0,"endTime":4.5,"baselineValue":1})";
// The written form of `instance_min`: the times and the baseline gain a decimal point, and no
// default is added.
const std::string instance_min_out =
    R"({"id":"p","trackId":"t","presetType":"lfo","parameters":{},"startTime":0.0,"endTime":4.5,"baselineValue":1.0})";
// Cuts off the closing brace, appends `extra` and closes the object again. `extra` must therefore
// begin with a comma, as in `,"disabled":true`. The added fields come last, after the required
// ones.
std::string instance(const std::string& extra) { return instance_min.substr(0, instance_min.size() - 1) + extra + "}"; }

TEST(DocumentAnimation, PresetInstances) {
  const std::string range = R"({"min":0,"max":1,"invert":false,"discrete":true})";
  const std::string range_out = R"({"min":0.0,"max":1.0,"invert":false,"discrete":true})";
  // A false `disabled` is left out on writing, but a false `loop`, an empty option list and an
  // empty parameter range are kept, because for these absent and empty differ. A MIDI source is
  // chosen by its `mode`, which may come after other fields, as in the row that starts with
  // `number`. The mode decides which messages are allowed: `button` takes a note, `relative` does
  // not. An instance ignores unknown fields, while a MIDI source refuses them.
  run_rows<PresetInstance>({
      reads(instance_min, AllContexts, instance_min_out),
      reads(instance(R"(,"disabled":false,"loop":null,"controlValueOptions":null,"extra":1)"), AllContexts,
            instance_min_out),
      reads(
          instance(
              R"(,"loop":false,"controlValueOptions":[],"parameterRange":{},"disabled":true,"motionShape":"ramp")"),
          AllContexts,
          R"({"id":"p","trackId":"t","presetType":"lfo","controlValueOptions":[],"parameters":{},"startTime":0.0,"endTime":4.5,)"
          R"("baselineValue":1.0,"parameterRange":{},"loop":false,"motionShape":"ramp","disabled":true})"),
      reads(
          instance(R"(,"midiInput":{"range":)" + range +
                   R"(,"source":{"number":1,"mode":"button","channel":0,"message":"note"}},)"
                   R"("oscInput":{"range":)" +
                   range +
                   R"(,"inputRange":{"min":-1,"max":1},"source":{"address":"/x"}},"name":"N",)"
                   R"("linkedPresetParameters":{"z":1,"a":"b"},"timelineGroupCollapsed":true)"),
          AllContexts,
          R"({"id":"p","name":"N","trackId":"t","presetType":"lfo","midiInput":{"source":{"mode":"button","channel":0,"message":"note","number":1},"range":)" +
              range_out + R"(},"oscInput":{"source":{"address":"/x"},"inputRange":{"min":-1.0,"max":1.0},"range":)" +
              range_out +
              R"(},"parameters":{},"startTime":0.0,"endTime":4.5,"baselineValue":1.0,"linkedPresetParameters":{"a":"b","z":1},"timelineGroupCollapsed":true})"),
      fails(instance(R"(,"disabled":null)"), FromTree, "invalid type: null, expected a boolean"),
      fails(
          R"({"id":"p","trackId":"t","presetType":"lfo","parameters":null,"startTime":0,"endTime":1,"baselineValue":1})",
          FromTree, "invalid type: null, expected a map"),
      fails(R"({"id":"p","trackId":"t","presetType":"lfo","parameters":{},"startTime":0,"endTime":1})", FromTree,
            "missing field `baselineValue`"),
      fails(instance(R"(,"oscInput":{"range":)" + range + "}"), FromTree, "missing field `inputRange`"),
      fails(instance(R"(,"midiInput":{"range":)" + range +
                     R"(,"source":{"mode":"relative","channel":0,"message":"note","number":1,"sensitivity":1}})"),
            FromTree, "unknown variant `note`, expected `cc`"),
      fails(instance(R"(,"midiInput":{"range":)" + range +
                     R"(,"source":{"mode":"absolute","channel":0,"message":"cc","number":1,"x":0}})"),
            FromTree, "unknown field `x`, expected one of `channel`, `message`, `number`"),
  });
  // The array form may end after `baselineValue`; a shorter one is measured at its first
  // missing required field.
  const std::string eleven = R"(["p",null,"t","lfo",null,null,null,{},0,1,0)";
  // Eleven elements plus the 25 added for indexes 11 to 35 make 36, one more than the struct
  // holds. Index 31 needs a real boolean, because a null there would fail on its type before the
  // length is checked.
  std::string thirty_six = eleven;
  for (int i = 11; i < 36; ++i) thirty_six += i == 31 ? ",false" : ",null";  // 31 is `disabled`
  thirty_six += "]";
  // `["p"]` gives length 2 because the name at index 1 is optional and `trackId` at index 2 is
  // not. `["p",null,"t","lfo"]` gives 7: indexes 4 to 6 are optional and `parameters` follows
  // them. The text row reports column 42, its closing bracket. The last row shows that unfamiliar
  // preset, overflow and driver names are kept as written.
  run_rows<PresetInstance>({
      reads(
          eleven + "]", AllContexts,
          R"({"id":"p","trackId":"t","presetType":"lfo","parameters":{},"startTime":0.0,"endTime":1.0,"baselineValue":0.0})"),
      reads(
          eleven + R"(,null,"wrap",true])", AllContexts,
          R"({"id":"p","trackId":"t","presetType":"lfo","parameters":{},"startTime":0.0,"endTime":1.0,"baselineValue":0.0,)"
          R"("overflow":"wrap","loop":true})"),
      fails("[]", FromTree, "invalid length 0, expected struct PresetInstance with 35 elements"),
      fails(R"(["p"])", FromTree, "invalid length 2, expected struct PresetInstance with 35 elements"),
      fails(R"(["p",null])", FromTree, "invalid length 2, expected struct PresetInstance with 35 elements"),
      fails(R"(["p",null,"t"])", FromTree, "invalid length 3, expected struct PresetInstance with 35 elements"),
      fails(R"(["p",null,"t","lfo"])", FromTree, "invalid length 7, expected struct PresetInstance with 35 elements"),
      fails(R"(["p",null,"t","lfo",null,null,null])", FromTree,
            "invalid length 7, expected struct PresetInstance with 35 elements"),
      fails(R"(["p",null,"t","lfo",null,null,null,{}])", FromTree,
            "invalid length 8, expected struct PresetInstance with 35 elements"),
      fails(R"(["p",null,"t","lfo",null,null,null,{},0,1])", FromText,
            "invalid length 10, expected struct PresetInstance with 35 elements at line 1 column 42"),
      fails(thirty_six, FromValue, "invalid length 36, expected fewer elements in array"),
      fails(R"({"id":"p","presetType":"lfo","parameters":{},"endTime":1,"baselineValue":1})", FromTree,
            "missing field `trackId`"),
      fails(
          R"({"id":"p","trackId":"t","presetType":"lfo","parameters":{},"startTime":"0","endTime":1,"baselineValue":1})",
          FromTree, "invalid type: string \"0\", expected f64"),
      reads(R"({"id":"p","trackId":"t","presetType":"no-such-preset","parameters":{},"startTime":0,"endTime":4.5,)"
            R"("baselineValue":1,"overflow":"bounce","audioDriverMode":"chaos"})",
            AllContexts,
            R"({"id":"p","trackId":"t","presetType":"no-such-preset","parameters":{},"startTime":0.0,"endTime":4.5,)"
            R"("baselineValue":1.0,"overflow":"bounce","audioDriverMode":"chaos"})"),
  });
  // The start time 2 lies after the end time 1 and is still accepted; the reader does not compare
  // the two.
  auto p = preset_instance_from_object(*json::parse(
      R"({"id":"p","trackId":"t","presetType":"lfo","parameters":{},"startTime":2,"endTime":1,"baselineValue":1})"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->start_time, 2.0);
  auto list = preset_instances_from_value(*json::parse("[" + instance_min + "]"));
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(serialize_preset_instance((*list)[0]), instance_min_out);
  // The first 14 characters are enough to tell the layout: indented by two spaces and beginning
  // with `id`, where the value form below begins with `baselineValue`.
  EXPECT_EQ(write_preset_instances_entry((*list)[0]).substr(0, 14), "{\n  \"id\": \"p\",");
  EXPECT_EQ(
      json::to_compact(preset_instance_to_value((*list)[0])),
      R"({"baselineValue":1.0,"endTime":4.5,"id":"p","parameters":{},"presetType":"lfo","startTime":0.0,"trackId":"t"})");
  // The value form sorts nested keys too, leaves out absent ones and writes a non-finite number as null.
  auto driven = *read_preset_instance(instance(R"(,"midiInput":{"range":)" + range +
                                               R"(,"source":{"mode":"relative","channel":1,"message":"cc","number":20,)"
                                               R"("sensitivity":0.5}},"disabled":true,"name":null)"));
  // JSON text cannot hold an infinity, so it is set on the record after reading. Both writers must
  // then put null for `endTime`.
  driven.end_time = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::to_compact(preset_instance_to_value(driven)),
            R"({"baselineValue":1.0,"disabled":true,"endTime":null,"id":"p","midiInput":{"range":{"discrete":true,)"
            R"("invert":false,"max":1.0,"min":0.0},"source":{"channel":1,"message":"cc","mode":"relative","number":20,)"
            R"("sensitivity":0.5}},"parameters":{},"presetType":"lfo","startTime":0.0,"trackId":"t"})");
  // The same record through the direct writer: fields in struct order, with `source` before
  // `range` and `mode` first, where the value form above has them alphabetical.
  EXPECT_EQ(serialize_preset_instance(driven),
            R"({"id":"p","trackId":"t","presetType":"lfo","midiInput":{"source":{"mode":"relative","channel":1,)"
            R"("message":"cc","number":20,"sensitivity":0.5},"range":)" +
                range_out + R"(},"parameters":{},"startTime":0.0,"endTime":null,"baselineValue":1.0,"disabled":true})");
}

TEST(DocumentAnimation, MidiInputConfiguration) {
  const std::string range = R"("range":{"min":0,"max":1,"invert":false,"discrete":false})";
  const std::string range_out = R"("range":{"min":0.0,"max":1.0,"invert":false,"discrete":false})";
  // Left without its closing brace, so a row can either add a `sensitivity` or close it at once to
  // provoke the missing-field error.
  const std::string relative = R"({"mode":"relative","channel":1,"message":"cc","number":20)";
  // A missing source and a null one mean the same. `sensitivity` is required for `relative` and
  // refused for `absolute`. A channel of 300 does not fit u8 and is refused. An unknown `learn` is
  // ignored beside the source, but an unknown `label` inside it is an error. `[]` and `[null]`
  // both give length 1, since the source at index 0 may be absent and the range at index 1 may
  // not.
  run_rows<MidiInputConfiguration>({
      reads("{" + range + R"(,"learn":true})", AllContexts, "{" + range_out + "}"),
      reads(R"({"source":null,)" + range + "}", AllContexts, "{" + range_out + "}"),
      reads(R"({"source":)" + relative + R"(,"sensitivity":0.5},)" + range + "}", AllContexts,
            R"({"source":)" + relative + R"(,"sensitivity":0.5},)" + range_out + "}"),
      reads(R"({"source":{"mode":"button","channel":16,"message":"note","number":127},)" + range + "}", AllContexts,
            R"({"source":{"mode":"button","channel":16,"message":"note","number":127},)" + range_out + "}"),
      reads(R"([null,[0,1,false,false]])", AllContexts, "{" + range_out + "}"),
      fails(R"({"source":)" + relative + "}," + range + "}", FromTree, "missing field `sensitivity`"),
      fails(R"({"source":{"mode":"absolute","channel":1,"message":"note","number":7},)" + range + "}", FromTree,
            "unknown variant `note`, expected `cc`"),
      fails(R"({"source":{"mode":"switch","channel":1,"message":"pitch","number":7},)" + range + "}", FromTree,
            "unknown variant `pitch`, expected `cc` or `note`"),
      fails(R"({"source":{"mode":"button","channel":300,"message":"cc","number":7},)" + range + "}", FromTree,
            "invalid value: integer `300`, expected u8"),
      fails(R"({"source":{"mode":"button","channel":1,"message":"cc","number":7,"label":"pad"},)" + range + "}",
            FromTree, "unknown field `label`, expected one of `channel`, `message`, `number`"),
      fails(R"({"source":{"mode":"absolute","channel":1,"message":"cc","number":7,"sensitivity":1},)" + range + "}",
            FromTree, "unknown field `sensitivity`, expected one of `channel`, `message`, `number`"),
      fails(R"({"source":{"mode":"fader","channel":1},)" + range + "}", FromTree,
            "unknown variant `fader`, expected one of `absolute`, `relative`, `button`, `switch`"),
      fails(R"({"source":{"channel":1}})", FromTree, "missing field `mode`"),
      fails("{}", FromTree, "missing field `range`"),
      fails("[]", FromTree, "invalid length 1, expected struct MidiInputConfiguration with 2 elements"),
      fails("[null]", FromTree, "invalid length 1, expected struct MidiInputConfiguration with 2 elements"),
      fails(R"([null,[0,1,false,false],1])", FromValue, "invalid length 3, expected fewer elements in array"),
  });
  EXPECT_FALSE(midi_input_configuration_from_value(json::Value())->has_value());
  // The number is the field's position: source 0, `inputRange` 1, range 2. An unknown name such as
  // `input_range` gives 3, one past the last field.
  EXPECT_EQ(identify_osc_input_configuration_field("inputRange"), 1u);
  EXPECT_EQ(identify_osc_input_configuration_field("input_range"), 3u);
}

TEST(DocumentAnimation, CanvasPieces) {
  EXPECT_FALSE(read_blank_color_space(" null")->has_value());
  // The first star opens the result and the second the optional inside it, since null is a valid
  // answer for this reader.
  EXPECT_EQ(**read_blank_color_space(R"("display-p3")"), CanvasColorSpace::DisplayP3);
  EXPECT_EQ(**read_blank_color_space(R"({"srgb":null})"), CanvasColorSpace::Srgb);
  // Column 12 is the closing quote of the 12-character text, so the error is placed after the
  // whole name has been read.
  EXPECT_EQ(read_blank_color_space(R"("DISPLAY-P3")").error().display(),
            "unknown variant `DISPLAY-P3`, expected `srgb` or `display-p3` at line 1 column 12");
  EXPECT_EQ(read_blank_color_space("1").error().display(), "expected value at line 1 column 1");
  EXPECT_FALSE(read_view_state("null")->has_value());
  EXPECT_EQ((*read_view_state(R"({"rotation":3,"panY":1,"zoom":2,"panX":-10.5})"))->pan_x, -10.5);
  // Too few elements are noticed at the closing bracket, column 5. Too many, in the next check,
  // are noticed at the first extra element, the 4 at column 8.
  EXPECT_EQ(read_view_state("[1,2]").error().display(),
            "invalid length 2, expected struct ViewState with 3 elements at line 1 column 5");
  EXPECT_EQ(read_view_state("[1,2,3,4]").error().display(), "trailing characters at line 1 column 8");
  EXPECT_EQ(read_view_state(R"("v")").error().display(),
            "invalid type: string \"v\", expected struct ViewState at line 1 column 3");
  EXPECT_FALSE(view_state_from_value(json::Value())->has_value());
  // A view state's fields have no defaults, so a partial one is refused and not completed with
  // zeros.
  EXPECT_EQ(view_state_from_value(*json::parse(R"({"zoom":2,"panX":-10.5})")).error().display(),
            "missing field `panY`");
}

// The live-control pieces of a preset instance, each read on its own.
TEST(DocumentAnimation, PresetInstancePieces) {
  const std::string range = R"({"min":0,"max":1,"invert":false,"discrete":false})";
  const std::string range_out = R"({"min":0.0,"max":1.0,"invert":false,"discrete":false})";
  // With both ranges missing, `inputRange` is the one reported, as it comes first in the struct.
  // `[]` gives length 1 because the source at index 0 is optional. An OSC source ignores an
  // unknown `port`, where a MIDI source would refuse it.
  run_rows<OscInputConfiguration>({
      reads(R"({"inputRange":{"min":0,"max":1},"range":)" + range + "}", AllContexts,
            R"({"inputRange":{"min":0.0,"max":1.0},"range":)" + range_out + "}"),
      reads(R"({"source":null,"inputRange":[0,1],"range":)" + range + "}", AllContexts,
            R"({"inputRange":{"min":0.0,"max":1.0},"range":)" + range_out + "}"),
      reads(R"({"source":{"address":"/a","port":1},"inputRange":[0,1],"range":)" + range + "}", AllContexts,
            R"({"source":{"address":"/a"},"inputRange":{"min":0.0,"max":1.0},"range":)" + range_out + "}"),
      fails(R"({"source":{"address":"/a"},"range":)" + range + "}", FromTree, "missing field `inputRange`"),
      fails(R"({"inputRange":[0,1]})", FromTree, "missing field `range`"),
      fails(R"({"source":{"address":"/a"}})", FromTree, "missing field `inputRange`"),
      fails(R"({"source":{},"inputRange":[0,1],"range":)" + range + "}", FromTree, "missing field `address`"),
      fails(R"([null,{"min":0,"max":1}])", FromTree,
            "invalid length 2, expected struct OscInputConfiguration with 3 elements"),
      fails("[]", FromTree, "invalid length 1, expected struct OscInputConfiguration with 3 elements"),
      fails(R"([null,[0,1],)" + range + ",1]", FromValue, "invalid length 4, expected fewer elements in array"),
  });
  // A minimum of 5 with a maximum of 1 is kept as given; the reader neither swaps nor rejects it.
  run_rows<OscInputRange>({
      reads(R"({"min":5,"max":1})", AllContexts, R"({"min":5.0,"max":1.0})"),
      fails(R"({"min":0})", FromTree, "missing field `max`"),
      fails("{}", FromTree, "missing field `min`"),
      fails("[0]", FromTree, "invalid length 1, expected struct OscInputRange with 2 elements"),
      fails(R"({"min":"0","max":1})", FromTree, "invalid type: string \"0\", expected f64"),
  });
  // Both ends are optional, so an empty or one-element array is valid here, unlike for the OSC
  // input range above. A third element is refused: from text at column 6, where the 2 stands.
  run_rows<PresetParameterRange>({
      reads("{}", AllContexts, "{}"),
      reads("[]", AllContexts, "{}"),
      reads(R"({"min":null,"max":null})", AllContexts, "{}"),
      reads("[0.25]", AllContexts, R"({"min":0.25})"),
      fails("[0,1,2]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails("[0,1,2]", FromText, "trailing characters at line 1 column 6"),
  });
  // A choice is a number or a text. The number 1 becomes 1.0, while the text "1" stays a text and
  // is not converted. A boolean or a null matches neither.
  run_rows<std::vector<ControlChoiceValue>>({
      reads(R"([1,"soft",2.5,"1"])", AllContexts, R"([1.0,"soft",2.5,"1"])"),
      fails("[true]", FromTree, "data did not match any variant of untagged enum ControlChoiceValue"),
      fails("[1,null]", FromTree, "data did not match any variant of untagged enum ControlChoiceValue"),
      fails("{}", FromTree, "invalid type: map, expected a sequence"),
  });
  EXPECT_FALSE(control_choice_values_from_value(json::Value())->has_value());
  // An empty list is a present value, unlike the null in the check before it, so the two must not
  // be folded together.
  EXPECT_TRUE(read_control_choice_values("[]")->value().empty());
  EXPECT_FALSE(read_preset_parameter_range("null")->has_value());
  EXPECT_FALSE(preset_parameter_range_from_value(json::Value())->has_value());
  EXPECT_FALSE(osc_input_configuration_from_value(json::Value())->has_value());
  EXPECT_FALSE(read_osc_input_configuration("null")->has_value());
  EXPECT_FALSE(read_midi_input_configuration("null")->has_value());
  EXPECT_EQ(osc_input_range_from_value(*json::parse("[1,2]"))->max, 2.0);
  // A missing field can only be known once the object ends, so the position is the closing brace
  // at column 9.
  EXPECT_EQ(read_osc_input_range(R"({"max":1})").error().display(), "missing field `min` at line 1 column 9");
}

TEST(DocumentAnimation, PresetInstancesFromText) {
  auto one = read_preset_instance(instance_min);
  ASSERT_TRUE(one.ok()) << one.error().display();
  // An absent `disabled` reads as false, whereas an absent name stays an empty optional.
  EXPECT_FALSE(one->disabled);
  EXPECT_FALSE(one->name.has_value());
  EXPECT_EQ(serialize_preset_instance(*one), instance_min_out);
  // Null options make a record equal to one without them. `Name` with a capital is an unknown
  // field and is ignored, so it does not set the name.
  EXPECT_EQ(*read_preset_instance(instance(
                R"(,"midiInput":null,"oscInput":null,"parameterRange":null,"controlValueOptions":null,"Name":"x")")),
            *one);
  // The base without its brace has 104 characters, and column 122 is the closing quote of the
  // second `name` key, so the fault is found before the second value is read.
  EXPECT_EQ(read_preset_instance(instance(R"(,"name":"a","name":"b")")).error().display(),
            "duplicate field `name` at line 1 column 122");
  // The position is column 56, the colon before the array, not the array itself.
  EXPECT_EQ(
      read_preset_instance(
          R"({"id":"p","trackId":"t","presetType":"lfo","parameters":[],"startTime":0,"endTime":1,"baselineValue":1})")
          .error()
          .display(),
      "invalid type: sequence, expected a map at line 1 column 56");
  // The repeated key inside `parameters` is no error, since that is a free map; a repeated field
  // of the struct is. What is reported is the missing `baselineValue`, at the closing brace in
  // column 94.
  EXPECT_EQ(read_preset_instance(
                R"({"parameters":{"a":1,"a":2},"id":"p","trackId":"t","presetType":"x","startTime":0,"endTime":1})")
                .error()
                .display(),
            "missing field `baselineValue` at line 1 column 94");
  // The replacement removes the 16 characters of the empty `parameters` field with its comma.
  // Without it the field would appear twice and be refused as a duplicate. The offset found in
  // `instance_min` holds for the longer text because both begin alike.
  auto list = read_preset_instances(
      "[" + instance_min + "," +
      instance(R"(,"parameters":{"a":1,"a":2})").replace(instance_min.find(R"("parameters":{})"), 16, "") + "]");
  ASSERT_TRUE(list.ok()) << list.error().display();
  // Of two equal keys in a free map the later one wins: `a` is 1 and then 2, and 2 remains.
  EXPECT_EQ(json::to_compact((*list)[1].parameters.at("a")), "2");
  // Columns count from the start of the whole list: the bracket, 105 characters of the first
  // instance, a comma and the second object's 10 characters end at 117.
  EXPECT_EQ(read_preset_instances("[" + instance_min + R"(,{"id":"q"}])").error().display(),
            "missing field `trackId` at line 1 column 117");
}

}  // namespace
}  // namespace qv::document
