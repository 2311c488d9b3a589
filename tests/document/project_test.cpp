// The project document root, its export and audio blocks, and the golden round trip of a
// document holding every record kind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "document/project.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

constexpr unsigned Tree = FromValue | FromBuffered;

std::string full_document() {
  std::ifstream in(QV_DOCUMENT_DATA "/full_project.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every stack item kind, nested groups, portals, masks, 3D scenes, tracks, keyframes, preset
// instances, bindings, media and audio, in the manifest layout.
TEST(ProjectDocument, GoldenRoundTrip) {
  const std::string text = full_document();
  ASSERT_GT(text.size(), 10000u);
  auto from_text = read_project_document(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().display();
  EXPECT_EQ(write_project_manifest(*from_text), text);

  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok());
  auto from_value = project_document_from_value(*parsed);
  ASSERT_TRUE(from_value.ok()) << from_value.error().display();
  const std::string compact = serialize_project_document(*from_value);
  EXPECT_EQ(compact, serialize_project_document(*from_text));
  EXPECT_EQ(serialize_project_document(*read_project_document(compact)), compact);
  EXPECT_EQ(*json::parse(compact), *parsed);

  // The value tree keeps every key and reads back to the same document.
  auto again = project_document_from_value(json::to_value(*from_text));
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(serialize_project_document(*again), compact);
}

const std::string media = R"({"primary":{"type":"image","referenceType":"embedded","filename":"untitled","mimeType":"image/png","dimensions":[0,0]}})";
const std::string head = R"("version":"1","id":"p","name":"N","createdAt":"c","updatedAt":"u","media":)" + media;
const std::string minimal = "{" + head + R"(,"canvas":{},"items":[],"animation":{"enabled":false}})";
const std::string minimal_out =
    R"({"version":"1","id":"p","name":"N","createdAt":"c","updatedAt":"u","media":{"primary":{"type":"image","referenceType":"embedded","filename":"untitled","mimeType":"image/png","dimensions":{"width":0,"height":0}}},"canvas":{},"items":[],"animation":{"enabled":false}})";
std::string with(const std::string& extra) { return minimal.substr(0, minimal.size() - 1) + extra + "}"; }

TEST(ProjectDocument, Root) {
  run_rows<QuorvaneProject>({
      reads(minimal, AllContexts, minimal_out),
      reads(with(R"(,"thumbnail":null,"audio":null,"exportSettings":null,"controlInput":null,"masks":{},"controlBindings":[],"viewState":{},"Version":1)"),
            AllContexts, minimal_out),
      reads(with(R"(,"masks":{"a":"b"},"exportSettings":{"format":"gif","quality":80})"), AllContexts,
            minimal_out.substr(0, minimal_out.size() - 1) + R"(,"exportSettings":{"format":"gif","quality":80},"masks":{"a":"b"}})"),
      reads(R"(["1","p","N","c","u",)" + media + R"(,{},[],{"enabled":false},null])", AllContexts, minimal_out),
      fails(R"(["1","p","N","c","u",)" + media + R"(,{},[],{"enabled":false}])", Tree,
            "invalid length 9, expected struct QuorvaneProject with 15 elements"),
      fails("{" + head + R"(,"canvas":{},"items":[]})", Tree, "missing field `animation`"),
      fails(R"({"version":"1","name":"N","createdAt":"c","updatedAt":"u"})", Tree, "missing field `id`"),
      fails(with(R"(,"controlBindings":null)"), Tree, "invalid type: null, expected a sequence"),
      fails(with(R"(,"masks":null)"), Tree, "invalid type: null, expected a map"),
      fails(with(R"(,"masks":{"a":"x","b":2})"), Tree, "invalid type: integer `2`, expected a string"),
      fails(R"({"version":1})", Tree, "invalid type: integer `1`, expected a string"),
      fails(R"({"items":[{"kind":"layer"}]})", Tree,
            "unknown variant `layer`, expected one of `effect`, `group`, `scene3d`, `portal`"),
      fails(R"({"name":"a","name":"b"})", FromText, "duplicate field `name` at line 1 column 18"),
      fails("[]", Tree, "invalid length 0, expected struct QuorvaneProject with 15 elements"),
      fails("true", Tree, "invalid type: boolean `true`, expected struct QuorvaneProject"),
  });
  // A parsed value keeps the later of two names.
  auto twice = json::parse(with(R"(,"name":"Later")"));
  EXPECT_EQ(project_document_from_value(*twice)->name, "Later");
}

TEST(ProjectDocument, ExportSettings) {
  run_rows<ExportConfig>({
      reads(R"({"format":"mp4","quality":80})", AllContexts, R"({"format":"mp4","quality":80})"),
      reads(R"({"format":"mp4","quality":80,"path":null,"settings":{"b":[1],"a":{"x":null}}})", AllContexts,
            R"({"format":"mp4","quality":80,"settings":{"a":{"x":null},"b":[1]}})"),
      fails(R"({"format":"mp4","quality":-1})", Tree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"format":"mp4","quality":80.0})", Tree, "invalid type: floating point `80.0`, expected u32"),
      fails(R"({"format":"mp4","quality":80,"settings":[1]})", Tree, "invalid type: sequence, expected a map"),
      fails(R"(["mp4",80,null])", Tree, "invalid length 3, expected struct ExportConfig with 4 elements"),
      fails(R"({"quality":80})", Tree, "missing field `format`"),
  });
  EXPECT_FALSE(export_config_from_value(json::Value())->has_value());
}

TEST(ProjectDocument, Audio) {
  const std::string input = R"("id":"i","kind":"file","offsetSec":0,"gain":1,"muted":false)";
  run_rows<AudioSettings>({
      reads(R"({"source":"file"})", AllContexts, R"({"source":"file","offsetSecs":0.0})"),
      reads(R"([null,null,null,"live"])", AllContexts, R"({"source":"live","offsetSecs":0.0})"),
      reads(R"({"source":"file","offsetSecs":2,"musicCategory":null,"inputs":[],"beatSettings":{}})", AllContexts,
            R"({"inputs":[],"beatSettings":{"tempoMode":"auto","bpm":120.0,"phaseSecs":0.0,"holdSecs":1.75,"changeConfirmSecs":0.0},"source":"file","offsetSecs":2.0})"),
      reads(R"({"source":"file","musicCategory":"hipHop","inputs":[{)" + input + R"(,"referenceType":"relative","path":"a.wav"}]})",
            AllContexts,
            R"({"inputs":[{"id":"i","kind":"file","referenceType":"relative","path":"a.wav","offsetSec":0.0,"gain":1.0,"muted":false}],"musicCategory":"hipHop","source":"file","offsetSecs":0.0})"),
      fails("{}", Tree, "missing field `source`"),
      fails("[]", Tree, "invalid length 3, expected struct AudioSettings with 11 elements"),
      fails(R"({"source":"file","offsetSecs":null})", Tree, "invalid type: null, expected f64"),
      fails(R"({"source":"file","musicCategory":"hiphop"})", Tree,
            "unknown variant `hiphop`, expected one of `auto`, `electronic`, `hipHop`, `rock`, `pop`, `jazz`, `classical`, `country`, `blues`, `metal`, `reggae`, `other`"),
      fails(R"({"source":"file","inputs":{}})", Tree, "invalid type: map, expected a sequence"),
  });
  run_rows<AudioMixerInput>({
      reads(R"(["i","live",null,null,null,null,null,null,0.5,null,null,null,null,1,true])", AllContexts,
            R"({"id":"i","kind":"live","offsetSec":0.5,"gain":1.0,"muted":true})"),
      fails(R"(["i","live",null,null,null,null,null,null])", Tree, "invalid length 8, expected struct AudioMixerInput with 15 elements"),
      fails(R"(["i","live",null,null,null,null,null,null,0])", Tree, "invalid length 13, expected struct AudioMixerInput with 15 elements"),
      fails(R"({"id":"i","kind":"file","offsetSec":0,"muted":false})", Tree, "missing field `gain`"),
      fails("{" + input.substr(0, input.size() - 5) + "0}", Tree, "invalid type: integer `0`, expected a boolean"),
      fails("{" + input + R"(,"referenceType":"absolute"})", Tree,
            "unknown variant `absolute`, expected one of `embedded`, `filepath`, `relative`"),
  });
  EXPECT_FALSE(read_audio_settings("null")->has_value());
  EXPECT_FALSE(audio_settings_from_value(json::Value())->has_value());
  auto inputs = audio_mixer_inputs_from_value(*json::parse("[{" + input + "}]"));
  ASSERT_TRUE(inputs.ok() && inputs->has_value());
  EXPECT_EQ(serialize_audio_mixer_input((**inputs)[0]), R"({"id":"i","kind":"file","offsetSec":0.0,"gain":1.0,"muted":false})");
  EXPECT_EQ(write_audio_mixer_input_entry((**inputs)[0]).substr(0, 14), "{\n  \"id\": \"i\",");
  EXPECT_EQ(serialize_music_category(MusicCategory::HipHop), R"("hipHop")");
}


// Keys match whole, byte for byte; anything else is a key to skip.
TEST(ProjectDocument, KeyMatchers) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {identify_project_document_field("version"), 0},      {identify_project_document_field("controlInput"), 14},
      {identify_project_document_field("Version"), 15},     {identify_project_document_field("items "), 15},
      {identify_media_asset_field("trimOut"), 11},          {identify_media_asset_field("thumbnail"), 12},
      {identify_preset_instance_field("timelineGroupCollapsed"), 34}, {identify_preset_instance_field("ID"), 35},
      {identify_scene3d_node_field("parameters"), 6},       {identify_scene3d_node_field("children"), 7},
      {identify_animation_project_field("updatedAt"), 10},  {identify_animation_project_field("steps"), 11},
      {identify_document_keyframe_field("disabled"), 7},    {identify_document_keyframe_field("bezierX"), 8},
      {identify_audio_settings_field("volume"), 10},        {identify_audio_mixer_input_field("muted"), 14},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_EQ(*identify_stack_item_kind("scene3d"), 2u);
  EXPECT_EQ(identify_stack_item_kind("Effect").error().message,
            "unknown variant `Effect`, expected one of `effect`, `group`, `scene3d`, `portal`");
  EXPECT_EQ(*identify_midi_source_mode("switch"), 3u);
  EXPECT_EQ(identify_midi_source_mode("toggle").error().message,
            "unknown variant `toggle`, expected one of `absolute`, `relative`, `button`, `switch`");
}

}  // namespace
}  // namespace qv::document
