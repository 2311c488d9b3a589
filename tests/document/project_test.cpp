// The project document root, its export and audio blocks, and the golden round trip of a
// document holding every record kind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/field_input.hpp"
#include "document/project.hpp"
#include "golden.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Every golden test in this group starts from this one text, so an edit to the golden file can
// move the size guard, the eight field inputs and the fault cases together.
std::string full_document() { return testing::golden("full_project.json"); }

// Every stack item kind, nested groups, portals, masks, 3D scenes, tracks, keyframes, preset
// instances, bindings, media and audio, in the manifest layout.
TEST(ProjectDocument, GoldenRoundTrip) {
  const std::string text = full_document();
  // Stops at once on an empty or cut-down golden file, with which the comparisons below would
  // prove little.
  ASSERT_GT(text.size(), 10000u);
  auto from_text = read_project_document(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().display();
  // Byte equality with the file itself: the golden file has to stay in exactly the manifest
  // writer's layout, down to number forms such as 30.0 and its line ends.
  EXPECT_EQ(write_project_manifest(*from_text), text);

  // The second way in: text to value tree to document. It has to meet the direct reader in the
  // same document.
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok());
  auto from_value = project_document_from_value(*parsed);
  ASSERT_TRUE(from_value.ok()) << from_value.error().display();
  // The compact text stands in for the document in the comparisons from here on, so two documents
  // count as equal when they write the same bytes.
  const std::string compact = serialize_project_document(*from_value);
  EXPECT_EQ(compact, serialize_project_document(*from_text));
  // Reading the compact form and writing it again must change nothing, which shows that the reader
  // takes the writer's own output without loss.
  EXPECT_EQ(serialize_project_document(*read_project_document(compact)), compact);
  // Compared as value trees, since the layouts differ. A member that the compact writer left out
  // or altered would show here even if both ways in agreed on it.
  EXPECT_EQ(*json::parse(compact), *parsed);

  // The value tree keeps every key and reads back to the same document.
  auto again = project_document_from_value(json::to_value(*from_text));
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(serialize_project_document(*again), compact);
}

// A project with many layers writes them in runs on several threads; the text must be the one
// writer's at every count around the runs' boundaries, and the layers must be back after.
TEST(ProjectDocument, ManyLayersInRunsWriteAsOneWriterWould) {
  auto doc = read_project_document(full_document());
  ASSERT_TRUE(doc.ok()) << doc.error().display();
  // A copy, because the loop below clears the document's own list before it refills it from these.
  const auto layers = doc->items;
  ASSERT_FALSE(layers.empty());
  // The name is written ahead of the items, so a writer that looked for the place of the layers by
  // searching the text would come upon this look-alike first. The quotes and the closing backslash
  // also need escaping, or the string would end in the wrong place.
  doc->name = R"(a name with "items":[] in it \)";
  // Zero gives no layer to hand out, 63, 64 and 65 lie on both sides of 64, and 97 (64 + 33) and
  // 1001 (15 * 64 + 41) leave an uneven rest.
  for (std::size_t count : {0u, 63u, 64u, 65u, 97u, 1001u}) {
    doc->items.clear();
    while (doc->items.size() < count) doc->items.push_back(layers[doc->items.size() % layers.size()]);
    // Taken before the writer in runs touches the document, so it serves twice: as the text to
    // match, and as the state the document must still be in afterwards.
    const std::string one_writer = serialize_project_document(*doc);
    EXPECT_EQ(serialize_project_document_in_runs(*doc), one_writer) << count << " layers";
    // The writer in runs may move the layers out while it works; a layer lost, emptied or put back
    // out of order changes this second text.
    EXPECT_EQ(serialize_project_document(*doc), one_writer) << count << " layers, after";
  }
}

// A long saved manifest is read in two parts side by side; whatever its layout and faults, it
// must read as one reader reads it, and a fault must answer that reader's text and position.
TEST(ProjectDocument, LongManifestReadInPartsReadsAsOne) {
  auto doc = read_project_document(full_document());
  ASSERT_TRUE(doc.ok()) << doc.error().display();
  // The copy keeps the modulus at the original count while the list grows. Taken against the
  // growing list itself, size % size would be 0 and every added layer would be the first one.
  const auto layers = doc->items;
  while (doc->items.size() < 1000) doc->items.push_back(layers[doc->items.size() % layers.size()]);
  const std::string text = write_project_manifest(*doc);
  // 1 << 20 is 1,048,576 bytes. The layers are repeated to make the manifest long, and this guard
  // fails if smaller golden layers ever leave it short.
  ASSERT_GT(text.size(), 1u << 20);
  auto changed = [&](const std::string& from, const std::string& to) { return testing::planted(text, from, to); };
  // Keeps the first three quarters as they are and makes the change in the rest: in a text of
  // 2,000,000 bytes the search starts at byte 1,500,000. The fault then lies well past the middle,
  // behind many sound layers.
  auto changed_late = [&](const std::string& from, const std::string& to) {
    return text.substr(0, text.size() * 3 / 4) + testing::planted(text.substr(text.size() * 3 / 4), from, to);
  };
  // The search goes on behind each replacement, so text just put in is not matched again and the
  // loop ends even if the new text contains the old.
  auto changed_all = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    for (auto at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) t.replace(at, from.size(), to);
    return t;
  };
  // The end of the top-level list as the manifest writer lays it out: a bracket at two spaces,
  // with the animation as the next key. The cases built on it depend on that indent and on that
  // member order.
  const std::string after_layers = "\n  ],\n  \"animation\"";
  // The cases that only move a closing bracket to another indent are still valid JSON with the
  // same content, so they tell a reader that follows the nesting from one that goes by the layout.
  // The others put type faults before, in and after the late layers, repeat the items key on
  // either side of the list, or end the text halfway.
  std::vector<std::string> cases = {
      text,
      changed(R"("enabled": true)", R"("enabled": 1)"),        // in the first layer
      changed_late(R"("enabled": true)", R"("enabled": 1)"),   // in a late layer
      changed(R"("frameRate": 30.0)", R"("frameRate": "30")"),  // in the animation
      changed(after_layers, "\n  ],\n  \"items\": [],\n  \"animation\""),
      changed("\n      ]", "\n  ]"),  // an inner list closed at the top level's indent
      changed_all("\n      },", "\n    },"),  // inner objects closed at the layers' indent
      changed(after_layers, "\n    ],\n  \"animation\""),
      changed("\n  \"items\": [", "\n  \"items\":\n[\"x\"],\"items\": ["),
      text.substr(0, text.size() / 2),
  };
  // Nested lists in the first layer's parameters on both sides of the depth limit.
  for (int depth = 121; depth <= 125; ++depth)
    cases.push_back(changed(R"("parameters": {)",
                            R"("parameters": {"deep": )" + std::string(depth, '[') + std::string(depth, ']') + ","));
  // Collects whether the depth cases were read or refused. The lists already sit inside the root,
  // the items, the layer and its parameters, so the real nesting is deeper than the loop's number.
  std::set<bool> depth_outcomes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Names the failing case by its place in the list, as the texts are far too long to print.
    SCOPED_TRACE(i);
    auto one = read_project_document(cases[i]);
    auto parts = read_project_manifest(cases[i]);
    // Both readers must agree on success before either result is opened. The message is built only
    // when the assertion fails, and then exactly one side has failed, so the condition picks the
    // side that has an error to show.
    ASSERT_EQ(parts.ok(), one.ok()) << (one.ok() ? parts.error().display() : one.error().display());
    // The last five of the fifteen cases, indexes 10 to 14, are the depths 121 to 125. The 5 has
    // to follow that loop's range, and new cases belong ahead of it.
    if (i >= cases.size() - 5) depth_outcomes.insert(one.ok());
    // A document is compared through its compact text, a failure through its display text, which
    // includes the position. A part that counted lines from its own start would differ here.
    if (one.ok())
      EXPECT_EQ(serialize_project_document(*parts), serialize_project_document(*one));
    else
      EXPECT_EQ(parts.error().display(), one.error().display());
  }
  // A set of bool has two members only if one depth was read and another refused. Should the limit
  // move out of 121 to 125, this fails and asks for a new range instead of letting the cases go on
  // without touching the limit.
  EXPECT_EQ(depth_outcomes.size(), 2u) << "the depth cases reach the limit";
}

// The effect parameters of the golden document that are field inputs (keys ending in
// "Field"), gathered through groups and masks.
void collect_field_inputs(const std::vector<StackItem>& items, std::vector<const Value*>& out) {
  // The output receives pointers into these items, so the document has to outlive them and its
  // items must not be changed while they are in use.
  for (const StackItem& item : items) {
    // Points at the mask of whichever kind is matched, so that one line at the end serves both. It
    // stays null for portals and 3D scenes, which add nothing to the output.
    const std::optional<MaskGroup>* mask = nullptr;
    if (const auto* e = std::get_if<EffectDescriptor>(&item)) {
      // Parameters that are not an object have no keys to look at and are passed over.
      if (const auto* params = e->parameters.as_object())
        for (const auto& [key, value] : *params)
          if (key.ends_with("Field")) out.push_back(&value);
      mask = &e->mask;
    } else if (const auto* g = std::get_if<GroupDescriptor>(&item)) {
      collect_field_inputs(g->children, out);
      mask = &g->mask;
    }
    // Two tests: the pointer says that this kind of item can have a mask, the optional behind it
    // says that this item has one. A mask's children are stack items again, so the same walk
    // applies.
    if (mask && *mask) collect_field_inputs((*mask)->children, out);
  }
}

// Every source kind and shape kind of a field input, in both forms, as effect parameters.
TEST(ProjectDocument, GoldenFieldInputs) {
  auto doc = read_project_document(full_document());
  ASSERT_TRUE(doc.ok()) << doc.error().display();
  // Pointers into doc, which lives until the end of the test.
  std::vector<const Value*> fields;
  collect_field_inputs(doc->items, fields);
  // An exact count, so an input dropped by the reader, or a walk that missed a nested list, shows
  // before the kinds are looked at.
  ASSERT_EQ(fields.size(), 8u);
  // One flag for each alternative of the source and shape variants, by index and false at first.
  // Another alternative needs a longer vector here and an example in the golden file, since the
  // index is used unchecked.
  std::vector<bool> sources(5), shapes(4);
  for (const Value* v : fields) {
    auto f = effect_field_input_from_value(*v);
    ASSERT_TRUE(f.ok()) << f.error().display();
    sources[f->source.index()] = true;
    // Only a procedural source has a shape; the other sources leave the shape flags alone.
    if (const auto* p = std::get_if<ProceduralSource>(&f->source)) shapes[p->shape.index()] = true;
    // Written, parsed and read again, the input must equal itself by value. This is separate from
    // the written form, as an input may come in either of two forms.
    EXPECT_EQ(*effect_field_input_from_value(*json::parse(serialize_effect_field_input(*f))), *f);
  }
  // Every flag must be set, so the golden inputs between them have to cover all five sources and
  // all four shapes.
  EXPECT_EQ(sources, std::vector<bool>(5, true));
  EXPECT_EQ(shapes, std::vector<bool>(4, true));
}

// One fault deep inside the golden document fails the whole document with the fault's own
// text, from text (with its position) and from a parsed value alike.
TEST(ProjectDocument, GoldenFaultsFailTheWholeDocument) {
  const std::string text = full_document();
  auto changed = [&](const std::string& from, const std::string& to) { return testing::planted(text, from, to); };
  // Grows from the inside out. Each round wraps the text in a list and a group object, so 70
  // rounds give 140 open levels around the innermost empty list, enough to pass the parser's
  // limit.
  std::string deep = "[]";
  for (int i = 0; i < 70; ++i)
    deep = R"([{"kind":"group","id":"d","name":"D","enabled":true,"order":0,"children":)" + deep + "}]";
  // Each pair holds a text with one change and the bare message without a position. The last case
  // writes the view state as an array with one element more than its three values.
  const std::pair<std::string, std::string> cases[] = {
      {changed(R"("frameRate": 30.0)", R"("frameRate": "30")"), "invalid type: string \"30\", expected f64"},
      {changed(R"("trackId": "t2",)", ""), "missing field `trackId`"},
      {changed(R"("kind": "scene3d")", R"("kind": "scene")"),
       "unknown variant `scene`, expected one of `effect`, `group`, `scene3d`, `portal`"},
      {changed(R"("interpretation": "alpha")", R"("interpretation": "color")"),
       "unknown variant `color`, expected `luminance` or `alpha`"},
      {changed(R"("children": [],)", R"("children": )" + deep + ","), "recursion limit exceeded"},
      {changed(R"("viewState": {
      "zoom": 1.25,
      "panX": -40.0,
      "panY": 12.5
    })",
               R"("viewState": [1.25, -40.0, 12.5, 0])"),
       "trailing characters"},
  };
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(message);
    auto r = read_project_document(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, message);
    EXPECT_NE(r.error().display(), message) << "a text error carries its position";
    auto parsed = json::parse(bad);
    // The depth limit already stops the parser, so there is no value tree to convert and the
    // second half of the check does not apply.
    if (message == "recursion limit exceeded") {
      EXPECT_EQ(parsed.error().message, message);
      continue;
    }
    ASSERT_TRUE(parsed.ok());
    auto v = project_document_from_value(*parsed);
    ASSERT_FALSE(v.ok());
    // From a tree the error has no position, so its display is the bare message. The overlong
    // array is the one case with different words: the text reader finds more input where it
    // expected the end, while the tree knows the array's length of 4.
    EXPECT_EQ(v.error().display(),
              message == "trailing characters" ? "invalid length 4, expected fewer elements in array" : message);
  }
}

// The dimensions are given in array form here and come out as an object with width and height,
// which is the difference between the minimal input and its output.
const std::string media =
    R"({"primary":{"type":"image","referenceType":"embedded","filename":"untitled","mimeType":"image/png","dimensions":[0,0]}})";
// The leading members without the outer braces, so that a row can close the object early and leave
// out what follows. The strings are built from each other, so their order of definition matters.
const std::string head = R"("version":"1","id":"p","name":"N","createdAt":"c","updatedAt":"u","media":)" + media;
const std::string minimal = "{" + head + R"(,"canvas":{},"items":[],"animation":{"enabled":false}})";
const std::string minimal_out =
    R"({"version":"1","id":"p","name":"N","createdAt":"c","updatedAt":"u","media":{"primary":{"type":"image","referenceType":"embedded","filename":"untitled","mimeType":"image/png","dimensions":{"width":0,"height":0}}},"canvas":{},"items":[],"animation":{"enabled":false}})";
// Drops the closing brace, appends the extra members and closes again. The extra text has to bring
// its own leading comma: with(",\"masks\":null") ends in {"enabled":false},"masks":null}.
std::string with(const std::string& extra) { return minimal.substr(0, minimal.size() - 1) + extra + "}"; }

// Optional members that are null or empty are read but not written, and the output follows the
// record's order, not the input's. An array of ten elements is enough and one of nine is not. Type
// faults are reported before missing members, and of several missing members the first in record
// order is named.
TEST(ProjectDocument, Root) {
  run_rows<QuorvaneProject>({
      reads(minimal, AllContexts, minimal_out),
      reads(
          with(
              R"(,"thumbnail":null,"audio":null,"exportSettings":null,"controlInput":null,"masks":{},"controlBindings":[],"viewState":{},"Version":1)"),
          AllContexts, minimal_out),
      reads(with(R"(,"masks":{"a":"b"},"exportSettings":{"format":"gif","quality":80})"), AllContexts,
            minimal_out.substr(0, minimal_out.size() - 1) +
                R"(,"exportSettings":{"format":"gif","quality":80},"masks":{"a":"b"}})"),
      reads(R"(["1","p","N","c","u",)" + media + R"(,{},[],{"enabled":false},null])", AllContexts, minimal_out),
      fails(R"(["1","p","N","c","u",)" + media + R"(,{},[],{"enabled":false}])", FromTree,
            "invalid length 9, expected struct QuorvaneProject with 15 elements"),
      fails("{" + head + R"(,"canvas":{},"items":[]})", FromTree, "missing field `animation`"),
      fails(R"({"version":"1","name":"N","createdAt":"c","updatedAt":"u"})", FromTree, "missing field `id`"),
      fails(with(R"(,"controlBindings":null)"), FromTree, "invalid type: null, expected a sequence"),
      fails(with(R"(,"masks":null)"), FromTree, "invalid type: null, expected a map"),
      fails(with(R"(,"masks":{"a":"x","b":2})"), FromTree, "invalid type: integer `2`, expected a string"),
      fails(R"({"version":1})", FromTree, "invalid type: integer `1`, expected a string"),
      fails(R"({"items":[{"kind":"layer"}]})", FromTree,
            "unknown variant `layer`, expected one of `effect`, `group`, `scene3d`, `portal`"),
      fails(R"({"name":"a","name":"b"})", FromText, "duplicate field `name` at line 1 column 18"),
      fails("[]", FromTree, "invalid length 0, expected struct QuorvaneProject with 15 elements"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct QuorvaneProject"),
  });
  // A parsed value keeps the later of two names.
  auto twice = json::parse(with(R"(,"name":"Later")"));
  // The parser has already folded the two keys into one member, so this path cannot see a repeat.
  // That is why the duplicate row above is for text alone.
  EXPECT_EQ(project_document_from_value(*twice)->name, "Later");
}

// A null path is dropped, while a null inside the free-form settings is kept and their keys come
// out sorted. A quality of -1 is an integer out of range and 80.0 is the wrong kind of number,
// hence two different messages. The array form needs all four places.
TEST(ProjectDocument, ExportSettings) {
  run_rows<ExportConfig>({
      reads(R"({"format":"mp4","quality":80})", AllContexts, R"({"format":"mp4","quality":80})"),
      reads(R"({"format":"mp4","quality":80,"path":null,"settings":{"b":[1],"a":{"x":null}}})", AllContexts,
            R"({"format":"mp4","quality":80,"settings":{"a":{"x":null},"b":[1]}})"),
      fails(R"({"format":"mp4","quality":-1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"format":"mp4","quality":80.0})", FromTree, "invalid type: floating point `80.0`, expected u32"),
      fails(R"({"format":"mp4","quality":80,"settings":[1]})", FromTree, "invalid type: sequence, expected a map"),
      fails(R"(["mp4",80,null])", FromTree, "invalid length 3, expected struct ExportConfig with 4 elements"),
      fails(R"({"quality":80})", FromTree, "missing field `format`"),
  });
  // Two layers: the read succeeds, and the optional inside it is empty because null means no
  // export settings.
  EXPECT_FALSE(export_config_from_value(json::Value())->has_value());
}

TEST(ProjectDocument, Audio) {
  // A mixer input's members without braces. It has to end in false, because a row below cuts those
  // five characters off to put a 0 in their place.
  const std::string input = R"("id":"i","kind":"file","offsetSec":0,"gain":1,"muted":false)";
  // The length in an array fault is the place of the first required element that is absent, not
  // the length given: source is fourth, so an empty array reports 3. An absent offset becomes 0.0
  // but a null one is refused, and an empty beat settings object is filled with its defaults.
  run_rows<AudioSettings>({
      reads(R"({"source":"file"})", AllContexts, R"({"source":"file","offsetSecs":0.0})"),
      reads(R"([null,null,null,"live"])", AllContexts, R"({"source":"live","offsetSecs":0.0})"),
      reads(
          R"({"source":"file","offsetSecs":2,"musicCategory":null,"inputs":[],"beatSettings":{}})", AllContexts,
          R"({"inputs":[],"beatSettings":{"tempoMode":"auto","bpm":120.0,"phaseSecs":0.0,"holdSecs":1.75,"changeConfirmSecs":0.0},"source":"file","offsetSecs":2.0})"),
      reads(
          R"({"source":"file","musicCategory":"hipHop","inputs":[{)" + input +
              R"(,"referenceType":"relative","path":"a.wav"}]})",
          AllContexts,
          R"({"inputs":[{"id":"i","kind":"file","referenceType":"relative","path":"a.wav","offsetSec":0.0,"gain":1.0,"muted":false}],"musicCategory":"hipHop","source":"file","offsetSecs":0.0})"),
      fails("{}", FromTree, "missing field `source`"),
      fails("[]", FromTree, "invalid length 3, expected struct AudioSettings with 11 elements"),
      fails(R"({"source":"file","offsetSecs":null})", FromTree, "invalid type: null, expected f64"),
      fails(R"({"source":"file","musicCategory":"hiphop"})", FromTree,
            "unknown variant `hiphop`, expected one of `auto`, `electronic`, `hipHop`, `rock`, `pop`, `jazz`, "
            "`classical`, `country`, `blues`, `metal`, `reggae`, `other`"),
      fails(R"({"source":"file","inputs":{}})", FromTree, "invalid type: map, expected a sequence"),
  });
  // The offset has index 8, the gain 13 and the muted flag 14. Eight elements therefore fail at 8,
  // and nine get past the offset, skip the optional places 9 to 12 and fail at 13.
  run_rows<AudioMixerInput>({
      reads(R"(["i","live",null,null,null,null,null,null,0.5,null,null,null,null,1,true])", AllContexts,
            R"({"id":"i","kind":"live","offsetSec":0.5,"gain":1.0,"muted":true})"),
      fails(R"(["i","live",null,null,null,null,null,null])", FromTree,
            "invalid length 8, expected struct AudioMixerInput with 15 elements"),
      fails(R"(["i","live",null,null,null,null,null,null,0])", FromTree,
            "invalid length 13, expected struct AudioMixerInput with 15 elements"),
      fails(R"({"id":"i","kind":"file","offsetSec":0,"muted":false})", FromTree, "missing field `gain`"),
      fails("{" + input.substr(0, input.size() - 5) + "0}", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails("{" + input + R"(,"referenceType":"absolute"})", FromTree,
            "unknown variant `absolute`, expected one of `embedded`, `filepath`, `relative`"),
  });
  EXPECT_FALSE(read_audio_settings("null")->has_value());
  EXPECT_FALSE(audio_settings_from_value(json::Value())->has_value());
  auto inputs = audio_mixer_inputs_from_value(*json::parse("[{" + input + "}]"));
  ASSERT_TRUE(inputs.ok() && inputs->has_value());
  EXPECT_EQ(serialize_audio_mixer_input((**inputs)[0]),
            R"({"id":"i","kind":"file","offsetSec":0.0,"gain":1.0,"muted":false})");
  // The entry writer uses the indented layout, unlike the compact one above. The first 14
  // characters reach just past the comma after the id.
  EXPECT_EQ(write_audio_mixer_input_entry((**inputs)[0]).substr(0, 14), "{\n  \"id\": \"i\",");
  EXPECT_EQ(serialize_music_category(MusicCategory::HipHop), R"("hipHop")");
  // An empty list counts as present and empty, which is not the same as the absent list that null
  // stands for elsewhere.
  EXPECT_TRUE(read_audio_mixer_inputs("[]")->value().empty());
  // The beat settings differ by entry point: this one wants a record and refuses null, while the
  // text reader on the next line takes null as none.
  EXPECT_EQ(beat_settings_from_value(json::Value()).error().display(),
            "invalid type: null, expected struct BeatSettings");
  EXPECT_FALSE(read_beat_settings("null")->has_value());
  EXPECT_EQ((*read_beat_settings(R"({"tempoMode":"manual","bpm":90})"))->bpm, 90.0f);
}

// Keys match whole, byte for byte; anything else is a key to skip.
TEST(ProjectDocument, KeyMatchers) {
  // A matcher answers the key's index in its record, or the number of fields for a key to skip.
  // The root has 15 fields, so controlInput is 14 and both misspelt keys are 15; a key known to
  // another record, such as thumbnail for a media asset, is skipped as well.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {identify_project_document_field("version"), 0},
      {identify_project_document_field("controlInput"), 14},
      {identify_project_document_field("Version"), 15},
      {identify_project_document_field("items "), 15},
      {identify_media_asset_field("trimOut"), 11},
      {identify_media_asset_field("thumbnail"), 12},
      {identify_preset_instance_field("timelineGroupCollapsed"), 34},
      {identify_preset_instance_field("ID"), 35},
      {identify_scene3d_node_field("parameters"), 6},
      {identify_scene3d_node_field("children"), 7},
      {identify_scene3d_node_field("nodeType"), 2},
      {identify_scene3d_node_field("NodeType"), 7},
      {identify_animation_project_field("updatedAt"), 10},
      {identify_animation_project_field("steps"), 11},
      {identify_document_keyframe_field("disabled"), 7},
      {identify_document_keyframe_field("bezierX"), 8},
      {identify_audio_settings_field("volume"), 10},
      {identify_audio_mixer_input_field("muted"), 14},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Kinds and modes are closed sets, so these matchers return a result: an unknown name is an
  // error that lists the choices, not a number to skip.
  EXPECT_EQ(*identify_stack_item_kind("scene3d"), 2u);
  EXPECT_EQ(identify_stack_item_kind("Effect").error().message,
            "unknown variant `Effect`, expected one of `effect`, `group`, `scene3d`, `portal`");
  EXPECT_EQ(*identify_midi_source_mode("switch"), 3u);
  EXPECT_EQ(identify_midi_source_mode("toggle").error().message,
            "unknown variant `toggle`, expected one of `absolute`, `relative`, `button`, `switch`");
}

// The creative document refuses any key but its four, in key order with the other faults.
TEST(CreativeDocument, KeysAndFaults) {
  auto unknown_key = [](const std::string& key) {
    return "unknown field `" + key + "`, expected one of `items`, `animation`, `controlBindings`, `name`";
  };
  // A tree is walked in sorted key order and stops at the first fault: "a" comes before "items"
  // and is reported, while "z" comes after it, so the bad items win. Unlike the project root, this
  // record writes an absent animation or name as null.
  run_rows<CreativeDocument>({
      reads(R"({"items":[],"controlBindings":[]})", AllContexts,
            R"({"items":[],"animation":null,"controlBindings":[],"name":null})"),
      reads(R"({"name":"Scene","animation":null,"items":[],"controlBindings":[]})", AllContexts,
            R"({"items":[],"animation":null,"controlBindings":[],"name":"Scene"})"),
      fails(R"({"Items":[],"controlBindings":[]})", FromValue, unknown_key("Items")),
      fails(R"({"items":[],"controlBindings":[],"version":"1"})", FromValue, unknown_key("version")),
      fails(R"({"":1})", FromValue, unknown_key("")),
      fails(R"({"a":1,"items":5})", FromValue, unknown_key("a")),
      fails(R"({"z":1,"items":5})", FromValue, "invalid type: integer `5`, expected a sequence"),
      fails(R"({"items":[]})", FromValue, "missing field `controlBindings`"),
      fails("{}", FromValue, "missing field `items`"),
      fails("[[]]", FromValue, "invalid length 1, expected struct CreativeDocument with 4 elements"),
      fails("5", FromValue, "invalid type: integer `5`, expected struct CreativeDocument"),
  });
  // Since an unknown key is refused here, this matcher returns a result, and its error carries the
  // same text as the reader's.
  EXPECT_EQ(*identify_creative_document_field("items"), 0u);
  EXPECT_EQ(*identify_creative_document_field("controlBindings"), 2u);
  EXPECT_EQ(*identify_creative_document_field("name"), 3u);
  EXPECT_EQ(identify_creative_document_field("Items").error().display(), unknown_key("Items"));
  EXPECT_EQ(identify_creative_document_field("").error().display(), unknown_key(""));
}

}  // namespace
}  // namespace qv::document
