// The catalogue entries written for the page and the preset export file read back.
#include <gtest/gtest.h>

#include <string>

#include "document/preset_library.hpp"
#include "json/text.hpp"

namespace qv::document {
namespace {

EffectPreset bare_preset() {
  return EffectPreset{
      .id = "p1", .name = "Glow", .builtin = true, .items = json::Value(json::Value::Array{}), .created_at = -5};
}

TEST(PresetLibrary, CompactPreset) {
  EXPECT_EQ(
      serialize_effect_preset(bare_preset()),
      R"({"id":"p1","name":"Glow","description":null,"builtin":true,"category":null,"tags":[],"items":[],"createdAt":-5})");
  EffectPreset p = bare_preset();
  p.description = "soft \"glow\"";
  p.category = "light";
  p.tags = {"a", "b"};
  p.items = *json::parse(R"([{"kind":"effect","id":"e"}])");
  p.animation = *json::parse(R"({"tracks":[]})");
  p.demo_image = "glow.png";
  p.created_at = 1700000000000;
  EXPECT_EQ(
      serialize_effect_preset(p),
      R"({"id":"p1","name":"Glow","description":"soft \"glow\"","builtin":true,"category":"light","tags":["a","b"],)"
      R"("items":[{"id":"e","kind":"effect"}],"animation":{"tracks":[]},"demoImage":"glow.png","createdAt":1700000000000})");
}

// The export file is a pretty array of presets that the import reads back unchanged.
TEST(PresetLibrary, ExportFileReadsBack) {
  EffectPreset p = bare_preset();
  p.animation = json::Value();
  EXPECT_EQ(serialize_exported_effect_presets({}), "[]");
  const std::string file = serialize_exported_effect_presets({bare_preset()});
  EXPECT_EQ(file,
            "[\n  {\n    \"id\": \"p1\",\n    \"name\": \"Glow\",\n    \"description\": null,\n    \"builtin\": true,\n"
            "    \"category\": null,\n    \"tags\": [],\n    \"items\": [],\n    \"createdAt\": -5\n  }\n]");
  auto back = read_effect_presets(file);
  ASSERT_TRUE(back.ok()) << back.error().display();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(serialize_effect_preset((*back)[0]), serialize_effect_preset(bare_preset()));

  std::string one;
  json::Writer w(one, true);
  serialize_exported_effect_preset(w, bare_preset());
  EXPECT_EQ(one.substr(0, 20), "{\n  \"id\": \"p1\",\n  \"n");

  EXPECT_EQ(read_effect_presets(R"([{"id":"p","name":"n","builtin":false,"tags":[],"items":[]}])").error().display(),
            "missing field `createdAt` at line 1 column 59");
  EXPECT_EQ(read_effect_presets(R"([{"id":"p","name":"n","builtin":false,"tags":[],"items":[],"createdAt":1.5}])")
                .error()
                .display(),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 74");
}

TEST(PresetLibrary, ExamplesAndDesktopSources) {
  EXPECT_EQ(serialize_example_project(
                {.id = "ex1", .name = "Live", .kind = ExampleProjectKind::Live, .description = "d", .tags = {"x"}}),
            R"({"id":"ex1","name":"Live","kind":"live","description":"d","tags":["x"],"thumbnail":null})");
  EXPECT_EQ(serialize_example_project({.id = "e",
                                       .name = "n",
                                       .kind = ExampleProjectKind::Animation,
                                       .description = "",
                                       .tags = {},
                                       .thumbnail = "t.png"}),
            R"({"id":"e","name":"n","kind":"animation","description":"","tags":[],"thumbnail":"t.png"})");
  EXPECT_EQ(serialize_desktop_video_source({.id = 4294967295u, .label = "Screen 1"}),
            R"({"id":4294967295,"label":"Screen 1"})");
}

}  // namespace
}  // namespace qv::document
