// The preset record, its catalogue and export files, the user presets' stored value, and the
// catalogue entries written for the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "document/preset_library.hpp"
#include "../shell/temp_folder.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Opened as binary because the tests compare the text byte for byte. If the file can't be opened
// the result is an empty string, which the callers' own checks then reject.
std::string golden_presets() {
  std::ifstream in(QV_DOCUMENT_DATA "/presets.qorpres", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `text` with its only occurrence of `from` replaced.
std::string preset_library_planted(std::string text, const std::string& from, const std::string& to) {
  // The result depends on `from` being there exactly once, since the expected line and column
  // belong to that one place. If it is absent, `replace` at npos throws std::out_of_range, so a
  // text without the planted fault is never returned.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The search resumes one character after the first match, so an overlapping second match would
  // be found too.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// What a preset with only `id`, `name` and `items` writes. Unset `description` and `category` are
// written as null, while an unset `animation` or `demoImage` is left out altogether.
const std::string bare_out =
    R"({"id":"p","name":"n","description":null,"builtin":false,"category":null,"tags":[],"items":[],"createdAt":0})";

TEST(PresetLibrary, Preset) {
  // `items` must be present but may be any JSON value, null included; `builtin`, `tags` and
  // `createdAt` may be missing but not null. For `["p","n"]` the 6 in the error is not the number
  // of elements: the four fields after `name` can be defaulted, so reading only stops at `items`,
  // whose zero-based place is 6. Object keys inside `items` come back sorted, as `{"b":1,"a":[]}`
  // shows.
  run_rows<EffectPreset>({
      reads(R"({"id":"p","name":"n","items":[]})", AllContexts, bare_out),
      reads(R"({"id":"p","name":"n","items":[],"animation":null,"demoImage":null,"description":null,"x":1})",
            AllContexts, bare_out),
      reads(
          R"({"id":"p","name":"n","items":null,"createdAt":-5})", AllContexts,
          R"({"id":"p","name":"n","description":null,"builtin":false,"category":null,"tags":[],"items":null,"createdAt":-5})"),
      reads(
          R"(["p","n","d",true,"c",["t"],{"b":1,"a":[]},{"duration":1}])", AllContexts,
          R"({"id":"p","name":"n","description":"d","builtin":true,"category":"c","tags":["t"],"items":{"a":[],"b":1},)"
          R"("animation":{"duration":1},"createdAt":0})"),
      reads(
          R"(["p","n",null,false,null,[],[],null,"dunes",1700000000000])", AllContexts,
          R"({"id":"p","name":"n","description":null,"builtin":false,"category":null,"tags":[],"items":[],"demoImage":"dunes","createdAt":1700000000000})"),
      fails(R"(["p","n"])", FromTree, "invalid length 6, expected struct EffectPreset with 10 elements"),
      fails(R"(["p","n"])", FromText,
            "invalid length 6, expected struct EffectPreset with 10 elements at line 1 column 9"),
      fails(R"(["p","n",null,false,null,[],[],null,null,0,1])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails(R"({"id":"p"})", FromTree, "missing field `name`"),
      fails(R"({"id":"p","name":"n"})", FromTree, "missing field `items`"),
      fails(R"({"id":"p","name":"n","items":[],"createdAt":1.5})", FromTree,
            "invalid type: floating point `1.5`, expected i64"),
      fails(R"({"id":"p","name":"n","items":[],"createdAt":null})", FromTree, "invalid type: null, expected i64"),
      fails(R"({"id":"p","name":"n","items":[],"builtin":null})", FromTree, "invalid type: null, expected a boolean"),
      fails(R"({"id":"p","name":"n","items":[],"tags":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"id":"p","name":"n","items":[],"tags":["a",1]})", FromTree,
            "invalid type: integer `1`, expected a string"),
      fails(R"({"id":"p","name":"n","items":[],"name":"m"})", FromText, "duplicate field `name` at line 1 column 38"),
  });
  // The record has a single field, so in the array form the outer brackets are the record and the
  // inner ones the list of presets. Unknown keys such as `version` are ignored and not written
  // back. Text after the record is refused at its first character: the object takes 14 columns,
  // then a space, so the `x` is at column 16.
  run_rows<BuiltinFile>({
      reads(R"({"presets":[],"version":2})", AllContexts, R"({"presets":[]})"),
      reads(R"([[{"id":"p","name":"n","items":[]}]])", AllContexts, R"({"presets":[)" + bare_out + "]}"),
      fails("{}", FromTree, "missing field `presets`"),
      fails("[]", FromTree, "invalid length 0, expected struct BuiltinFile with 1 elements"),
      fails(R"({"presets":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails(R"({"presets":[]} x)", FromText, "trailing characters at line 1 column 16"),
  });
}

TEST(PresetLibrary, Writers) {
  // `items` gets an empty array here only to complete the record; the real list is assigned below.
  EffectPreset p{.id = "p1", .name = "Glow", .builtin = true, .items = json::Value(json::Value::Array{})};
  p.description = "soft \"glow\"";
  p.category = "light";
  p.tags = {"a", "b"};
  // The keys are given as `kind`, `id` on purpose: the output must have them sorted, whereas the
  // preset's own fields keep their declared order.
  p.items = *json::parse(R"([{"kind":"effect","id":"e"}])");
  p.animation = *json::parse(R"({"tracks":[]})");
  p.demo_image = "glow";
  p.created_at = 1700000000000;
  EXPECT_EQ(
      serialize_effect_preset(p),
      R"({"id":"p1","name":"Glow","description":"soft \"glow\"","builtin":true,"category":"light","tags":["a","b"],)"
      R"("items":[{"id":"e","kind":"effect"}],"animation":{"tracks":[]},"demoImage":"glow","createdAt":1700000000000})");
  // The exported form differs from the compact one only in layout: two-space indentation and the
  // same field order. Thirty characters reach into the second field, enough to show both.
  EXPECT_EQ(serialize_exported_effect_preset(p).substr(0, 30), "{\n  \"id\": \"p1\",\n  \"name\": \"Glo");
  EXPECT_EQ(serialize_exported_effect_presets({}), "[]");
  // The stored value sorts the keys of every preset.
  EXPECT_EQ(json::to_compact(user_presets_to_value({p})),
            R"([{"animation":{"tracks":[]},"builtin":true,"category":"light","createdAt":1700000000000,)"
            R"("demoImage":"glow","description":"soft \"glow\"","id":"p1","items":[{"id":"e","kind":"effect"}],)"
            R"("name":"Glow","tags":["a","b"]}])");
}

// An export file of several presets reads and writes back byte for byte, through the file
// reader and through the stored value of the user presets.
TEST(PresetLibrary, GoldenFileRoundTrip) {
  // The same text is taken along four routes below: the text reader, the file reader, the stored
  // value and the catalogue form. Each must end in the exported form with exactly these bytes, so
  // the sample file has to stay in that form, including sorted keys inside `items`.
  const std::string text = golden_presets();
  auto presets = read_effect_presets(text);
  // Fatal, like the count after it, because the lines below dereference the list.
  ASSERT_TRUE(presets.ok()) << presets.error().display();
  ASSERT_EQ(presets->size(), 4u);
  EXPECT_EQ(serialize_exported_effect_presets(*presets), text);

  // Errors of the file reader are finished strings that name the path, so there is no `display()`
  // call here.
  auto from_file = read_preset_file(QV_DOCUMENT_DATA "/presets.qorpres");
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  EXPECT_EQ(serialize_exported_effect_presets(*from_file), text);

  // The stored value has sorted keys, so it loses the file's field order; the export gets that
  // order back from the record's writer and not from the value.
  const json::Value stored = user_presets_to_value(*presets);
  auto back = user_presets_from_value(&stored);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(serialize_exported_effect_presets(*back), text);

  // The catalogue form holds the same list.
  auto catalogue = parse_builtin_presets_file(R"({"presets":)" + text + "}");
  // The file's text is itself an array, so wrapping it in an object under `presets` gives a valid
  // catalogue.
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().display();
  EXPECT_EQ(serialize_exported_effect_presets(catalogue->presets), text);
}

// A fault deep in the last preset refuses the whole file at its position; nothing is kept.
TEST(PresetLibrary, GoldenFileDeepFault) {
  // Adds a number after the tag `"draft"`, in a list that takes only strings. Column 16 is the 7
  // itself: six spaces of indentation, seven characters for `"draft"`, then a comma, a space and
  // the digit.
  const std::string bad_tag = preset_library_planted(golden_presets(), R"("draft")", R"("draft", 7)");
  EXPECT_EQ(read_effect_presets(bad_tag).error().display(),
            "invalid type: integer `7`, expected a string at line 157 column 16");
  // A fraction in a field that takes whole numbers. The error points at the last character of the
  // number: four spaces, `"createdAt": ` with 13 characters and the 15 of the number make column
  // 32.
  const std::string bad_time = preset_library_planted(golden_presets(), "1712345678901", "1712345678901.5");
  EXPECT_EQ(read_effect_presets(bad_time).error().display(),
            "invalid type: floating point `1712345678901.5`, expected i64 at line 160 column 32");
  const qv::testing::TempFolder folder;
  const std::string path = folder.write("deep_fault.qorpres", bad_tag);
  // The file reader puts its own sentence and the path in front, but keeps the parser's reason and
  // position unchanged.
  EXPECT_EQ(read_preset_file(path).error(), "Failed to parse " + path +
                                                R"(: not a preset array or {"presets": [...]}: )"
                                                "invalid type: integer `7`, expected a string at line 157 column 16");
  // The text is still valid JSON, so parsing it succeeds and the fault appears only on conversion
  // to presets. A value doesn't remember where it came from, so this message has no line or
  // column.
  const json::Value stored = *json::parse(bad_time);
  EXPECT_EQ(user_presets_from_value(&stored).error(),
            "Failed to deserialize user presets: invalid type: floating point `1712345678901.5`, expected i64");
}

// The files a user picks are refused whole with a reason, never read in part.
TEST(PresetLibrary, PresetFileRefusals) {
  const std::string text = golden_presets();
  const std::string prefix = R"(: not a preset array or {"presets": [...]}: )";
  const qv::testing::TempFolder folder;
  // Half of the sample ends inside a string, so the parser runs out of input there. The expected
  // line and column depend on the file's length and must be updated whenever the sample changes.
  const std::string truncated = folder.write("truncated.qorpres", text.substr(0, text.size() / 2));
  EXPECT_EQ(read_preset_file(truncated).error(),
            "Failed to parse " + truncated + prefix + "EOF while parsing a string at line 80 column 17");
  const std::string map = folder.write("map.json", R"({"items": []})");
  // An object without `presets` is judged as if it should have been an array, so the error speaks
  // of a sequence and not of a missing field.
  EXPECT_EQ(read_preset_file(map).error(),
            "Failed to parse " + map + prefix + "invalid type: map, expected a sequence at line 1 column 0");
  const std::string followed = folder.write("followed.qorpres", "[] []");
  EXPECT_EQ(read_preset_file(followed).error(),
            "Failed to parse " + followed + prefix + "trailing characters at line 1 column 4");
  // The byte 0xE9 opens a multi-byte sequence in UTF-8 but is followed by a quote, so the text is
  // invalid. This counts as a failure to read and not to parse, so the message has no position.
  const std::string not_utf8 = folder.write("latin1.qorpres", "[{\"id\":\"p\",\"name\":\"Caf\xe9\",\"items\":[]}]");
  EXPECT_EQ(read_preset_file(not_utf8).error(), "Failed to read " + not_utf8 + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_preset_file(folder.path()).error(), "Failed to read " + folder.path() + ": not a regular file");
  const std::string missing = folder / "missing.qorpres";
  EXPECT_EQ(read_preset_file(missing).error(), "Failed to read " + missing + ": No such file or directory");

  // Sparse, so the test writes nothing: the size alone refuses it.
  const std::string huge = folder.write("huge.qorpres", "[");
  // One byte over the limit. The content `[` would also fail to parse, so the message shows that
  // the size is checked first.
  std::filesystem::resize_file(huge, max_preset_file_bytes + 1);
  EXPECT_EQ(read_preset_file(huge).error(), "Failed to read " + huge + ": the file is larger than 64 MiB");
  const std::string pipe = folder / "pipe";
  // A blocking open of a pipe that nobody writes to would wait forever, so the reader has to
  // refuse it by its type without waiting for data. The check is fatal because without the pipe
  // the next line would only test a missing file.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(read_preset_file(pipe).error(), "Failed to read " + pipe + ": not a regular file");

  // An empty list is a success in both forms, not a refusal. The second text also has white space
  // around the object, which is allowed.
  for (const char* empty : {"[]", " {\"presets\": []}\n"}) {
    auto none = read_preset_file(folder.write("empty.qorpres", empty));
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->empty());
  }
}

TEST(PresetLibrary, UserPresetsValue) {
  // A null pointer means that nothing has been stored yet, which gives an empty list and no error.
  auto absent = user_presets_from_value(nullptr);
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent->empty());
  // Unlike the file reader, the stored value accepts only an array; the object form with `presets`
  // is refused.
  const json::Value object = *json::parse(R"({"presets":[]})");
  EXPECT_EQ(user_presets_from_value(&object).error(),
            "Failed to deserialize user presets: invalid type: map, expected a sequence");
  // The valid first preset is not kept when the second fails, and the message doesn't say which
  // entry was at fault.
  const json::Value second_bad = *json::parse(R"([{"id":"a","name":"A","items":[]},{"id":"b","items":[]}])");
  EXPECT_EQ(user_presets_from_value(&second_bad).error(), "Failed to deserialize user presets: missing field `name`");
}

TEST(PresetLibrary, ExamplesAndDesktopSources) {
  // An unset thumbnail is written as null, not left out as a preset's `demoImage` is.
  EXPECT_EQ(serialize_example_project(
                {.id = "ex1", .name = "Live", .kind = ExampleProjectKind::Live, .description = "d", .tags = {"x"}}),
            R"({"id":"ex1","name":"Live","kind":"live","description":"d","tags":["x"],"thumbnail":null})");
  // An empty description and an empty tag list are still written, so the page finds every key on
  // each example.
  EXPECT_EQ(serialize_example_project({.id = "e",
                                       .name = "n",
                                       .kind = ExampleProjectKind::Animation,
                                       .description = "",
                                       .tags = {},
                                       .thumbnail = "t.png"}),
            R"({"id":"e","name":"n","kind":"animation","description":"","tags":[],"thumbnail":"t.png"})");
  // 4294967295 is the largest unsigned 32-bit number; passing through a signed 32-bit type would
  // turn it into -1.
  EXPECT_EQ(serialize_desktop_video_source({.id = 4294967295u, .label = "Screen 1"}),
            R"({"id":4294967295,"label":"Screen 1"})");
}

}  // namespace
}  // namespace qv::document
