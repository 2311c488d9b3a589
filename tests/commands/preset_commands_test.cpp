// The preset library through the dispatcher: the built-in catalogues, the user store, preset
// files and the demo photographs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "../logging/scoped_env.hpp"
#include "commands/preset_content.hpp"
#include "json/text.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

// The built-in ids in library order: the first catalogue, then the second.
const char* const kBuiltinIds[] = {
    "scarlet-index", "indigo-herbarium", "acid-cut", "newsflower", "violet-transfer", "cobalt-relay",
    "amber-scope", "pocket-garden", "thermal-harvest", "night-channel", "opal-current", "silver-reverie",
    "solar-dust", "ultraviolet-pool", "polar-light", "glasshouse", "silk-current", "radial-archive",
    "chromatic-orbit", "folded-city", "split-horizon", "redline", "cinder-buffer", "broken-porcelain",
    "tidal-static", "handheld-bob-zoom", "handheld-perspective", "spectral-smear-study", "stipple-poster-heavy",
    "airbrush-soft-retouch", "airbrush-glossy-poster", "airbrush-sprayed-illustration", "turpentine", "algorithm",
    "aurora", "retro-text", "vhs-bloom-panic", "teletext-mall-screen", "led-screen", "prism-glass-portrait",
    "wind-sway"};

// A missing key or a value that is not a string gives "?", so a comparison fails with readable
// text instead of dereferencing a null pointer.
std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string("?");
}

// Reads the raw bytes, so comparisons see the file exactly as written. A file that cannot be
// opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Data and cache folders of its own for each test; the store opens in them on the first command.
struct Presets {
  // The member order matters: the folder must exist before the environment names it, and the
  // environment must be set before the harness is built. Destruction runs the other way, so the
  // harness is gone before the variables are restored and the folder is removed.
  TempDir dir;
  testing::ScopedEnv env{{"XDG_DATA_HOME", (dir.path() / "data").string()},
                         {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
  std::filesystem::path store = dir.path() / "data" / "software.trovanel.quorvane" / "effect-presets.json";
  Harness h;

  // Runs a command that should succeed and returns its parsed answer. It uses EXPECT because
  // ASSERT cannot leave a function that returns a value; after a failure the caller gets a null
  // value and the test goes on.
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    auto a = h.call(command, args);
    EXPECT_TRUE(a && a->kind == Answer::Kind::Json) << command << ": " << (a ? a->text : "unhandled");
    auto v = json::parse(a ? a->text : "null");
    return v.ok() ? *v : json::Value();
  }
  // The counterpart for commands that should fail: it returns the error text for the caller to
  // compare.
  std::string error(const std::string& command, const std::string& args) {
    auto a = h.call(command, args);
    EXPECT_TRUE(a && a->kind == Answer::Kind::Error) << command << " answered " << (a ? a->text : "nothing");
    return a ? a->text : "";
  }
  // Goes through the public listing and not the file, and keeps its order, so the tests can check
  // where a preset sits in the user list as well as whether it is there.
  std::vector<std::string> user_ids() {
    std::vector<std::string> ids;
    const json::Value all = ok("get_presets");
    for (const auto& p : *all.as_array())
      if (p.find("builtin")->as_bool() == false) ids.push_back(text_of(p, "id"));
    return ids;
  }
  // The extra text is spliced in as raw JSON after the items, inside the preset object, so it must
  // begin with a comma.
  json::Value save(const std::string& id, const std::string& name, const std::string& extra = "") {
    return ok("save_preset", R"({"preset":{"id":")" + id + R"(","name":")" + name + R"(","items":[{"kind":"effect"}])" +
                                 extra + "}}");
  }
};

TEST(PresetStore, BuiltinCataloguesListEveryPresetInOrderWithItsPicture) {
  Presets p;
  const json::Value all = p.ok("get_presets");
  // ASSERT, because the loop below indexes the answer by the position of each expected id.
  ASSERT_EQ(all.as_array()->size(), std::size(kBuiltinIds));
  int animated = 0;
  for (std::size_t i = 0; i < std::size(kBuiltinIds); ++i) {
    const json::Value& preset = (*all.as_array())[i];
    EXPECT_EQ(text_of(preset, "id"), std::string("builtin-") + kBuiltinIds[i]);
    EXPECT_EQ(preset.find("builtin")->as_bool(), true);
    EXPECT_EQ(json::write_compact(*preset.find("createdAt")), "0");
    // The stored picture name has no extension; the embedded pictures are looked up with ".jpg"
    // added.
    EXPECT_TRUE(commands::builtin_picture(text_of(preset, "demoImage") + ".jpg")) << text_of(preset, "demoImage");
    // The comparison adds 0 or 1, which counts the presets that carry an animation.
    animated += preset.find("animation") != nullptr;
  }
  EXPECT_EQ(animated, 7);
  const json::Value& wind = (*all.as_array()).back();
  EXPECT_EQ(text_of(wind, "name"), "Wind Sway");
  const json::Value& tracks = *wind.find("animation")->find("tracks");
  ASSERT_EQ(tracks.as_array()->size(), 3u);
  EXPECT_EQ(text_of((*tracks.as_array())[0], "parameterPath"), "transform.rotate");
  EXPECT_EQ((*tracks.as_array())[0].find("keyframes")->as_array()->size(), 31u);
  // Index 25 is handheld-bob-zoom. The escaped bytes are a long dash in UTF-8, so the name must
  // pass through the JSON answer unchanged.
  EXPECT_EQ(text_of((*all.as_array())[25], "name"), "Handheld \xe2\x80\x94 Bob & Zoom");
  // The compact form's key order.
  auto a = p.h.call("get_presets");
  EXPECT_TRUE(a->text.starts_with(R"([{"id":"builtin-scarlet-index","name":"Relief Press","description")"));
  EXPECT_FALSE(std::filesystem::exists(p.store)) << "listing writes nothing";
}

TEST(PresetStore, SaveUpdateDeleteKeepTheUserListInOrder) {
  Presets p;
  // An empty id asks for a fresh one, and the builtin flag sent by the caller must not be
  // believed.
  const json::Value fresh = p.ok("save_preset", R"({"preset":{"id":"","name":"Mine","builtin":true,"items":[]}})");
  const std::string id = text_of(fresh, "id");
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(fresh.find("builtin")->as_bool(), false);
  // The stamp is in milliseconds; one in seconds would be a thousand times smaller and fail here.
  EXPECT_GT(std::stoll(json::write_compact(*fresh.find("createdAt"))), 1'700'000'000'000LL);

  p.save("a", "A");
  // A creation time given by the caller is kept. The fixed 5 is looked for again in the stored
  // text and after the update.
  p.save("b", "B", R"(,"createdAt":5)");
  p.save("a", "A again");  // moves to the end
  EXPECT_EQ(p.user_ids(), (std::vector<std::string>{id, "b", "a"}));
  // The store keeps each preset as a value, keys in byte order.
  const std::string stored = json::write_compact(*json::parse(read_file(p.store))->find("effect_presets"));
  // Fields that were not given are stored as null, and "builtin" sorts before "category",
  // "createdAt", "description" and "id".
  EXPECT_NE(stored.find(R"({"builtin":false,"category":null,"createdAt":5,"description":null,"id":"b")"), std::string::npos)
      << stored;

  const json::Value updated = p.ok("update_preset", R"({"id":"b","name":"Bee","tags":["x","y"],"category":null})");
  EXPECT_EQ(text_of(updated, "name"), "Bee");
  EXPECT_EQ(json::write_compact(*updated.find("tags")), R"(["x","y"])");
  EXPECT_EQ(json::write_compact(*updated.find("createdAt")), "5");
  // An empty array is a new value for the tags, not a sign to leave the old ones alone.
  EXPECT_EQ(json::write_compact(*p.ok("update_preset", R"({"id":"b","tags":[]})").find("tags")), "[]");
  EXPECT_EQ(p.user_ids(), (std::vector<std::string>{id, "b", "a"})) << "an update keeps the place";

  // The raw text is kept, so even a rewrite with the same presets in another layout would show up
  // below.
  const std::string before = read_file(p.store);
  // Built-in presets come from the catalogues and not from the store, so an update cannot find
  // them there.
  EXPECT_EQ(p.error("update_preset", R"({"id":"builtin-acid-cut","name":"X"})"),
            "Preset builtin-acid-cut not found in user store");
  // Deleting an id that is not there succeeds with null, unlike updating one.
  EXPECT_TRUE(p.ok("delete_preset", R"({"id":"nothing"})").is_null());
  EXPECT_EQ(read_file(p.store), before) << "neither failure nor a missing id writes the store";

  p.ok("delete_preset", R"({"id":"b"})");
  EXPECT_EQ(p.user_ids(), (std::vector<std::string>{id, "a"}));

  // A built-in id saved as a user preset is listed twice, the built-in one first.
  p.save("builtin-redline", "Mine too");
  const json::Value all = p.ok("get_presets");
  int seen = 0;
  // Both entries answer to the same id, so the listing must not merge or hide either of them.
  for (const auto& e : *all.as_array()) seen += text_of(e, "id") == "builtin-redline";
  EXPECT_EQ(seen, 2);
}

TEST(PresetStore, ConcurrentSavesAreAllKept) {
  Presets p;
  // All dispatched before any answer is awaited, so the task threads run them side by side.
  constexpr int kSaves = 8;
  // The futures are collected first and awaited after the loop; waiting inside it would run the
  // saves one after another and test nothing about concurrency.
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kSaves; ++i) {
    Invocation inv;
    inv.command = "save_preset";
    inv.window_label = "main";
    const std::string args = R"({"preset":{"id":"t)" + std::to_string(i) + R"(","name":"T","items":[]}})";
    inv.body.assign(args.begin(), args.end());
    // A promise cannot be copied, so the callback shares it through a pointer, which also keeps it
    // alive after this pass of the loop has ended.
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    inv.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    ASSERT_TRUE(p.h.dispatcher.handle_invocation(std::move(inv)));
  }
  for (auto& a : answers) EXPECT_EQ(a.get().kind, Answer::Kind::Json);
  auto ids = p.user_ids();
  // The saves may finish in any order, so only the set of ids is fixed. A save that read the list
  // before another had written it would lose an id here.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
  // A fresh run reads the same list back from the file.
  Harness again;
  auto a = again.call("get_presets");
  EXPECT_EQ(json::parse(a->text)->as_array()->size(), std::size(kBuiltinIds) + kSaves);
}

TEST(PresetStore, ABadStoredListFailsEveryCommandAndIsKept) {
  Presets p;
  std::filesystem::create_directories(p.store.parent_path());
  // The key holds an object where a list is expected, so the file is valid JSON but not a valid
  // store.
  std::ofstream(p.store) << R"({"effect_presets":{"id":"x"}})";
  // The export is given a path that was never granted, yet must answer with the store's error: the
  // list is read before the path is refused.
  for (auto [command, args] : {std::pair{"get_presets", "{}"},
                               {"save_preset", R"({"preset":{"id":"a","name":"A","items":[]}})"},
                               {"delete_preset", R"({"id":"x"})"},
                               {"export_presets_to_file", R"({"path":"/nowhere","ids":[]})"}})
    EXPECT_TRUE(p.error(command, args).starts_with("Failed to deserialize user presets: ")) << command;
  // Saving over a list that could not be read would destroy it, so the bytes must be the same as
  // before.
  EXPECT_EQ(read_file(p.store), R"({"effect_presets":{"id":"x"}})");
}

TEST(PresetFiles, ExportThenImportRoundTripsUnderFreshIds) {
  Presets p;
  // The optional fields are filled in differently for each preset, so the round trip covers tags,
  // an animation and creation times.
  p.save("one", "One", R"(,"createdAt":11,"tags":["t"],"animation":{"duration":2,"tracks":[]})");
  p.save("two", "Two", R"(,"createdAt":22,"demoImage":"koi")");
  p.save("three", "Three", R"(,"createdAt":33)");
  // Granting returns the path as a string and lets the file commands use it; without the grant
  // they would refuse it.
  const std::string file = p.h.grant(p.dir.path() / "out.qorpres");

  // The store's order, whatever the order of the ids; built-in ids select nothing.
  EXPECT_EQ(json::write_compact(p.ok("export_presets_to_file",
                                     R"({"path":")" + file + R"(","ids":["three","one","builtin-redline","one"]})")),
            "2");
  const std::string exported = read_file(file);
  // Exported files are indented by two spaces and start each preset with its id, unlike the store
  // with its keys in byte order.
  EXPECT_TRUE(exported.starts_with("[\n  {\n    \"id\": \"one\",\n    \"name\": \"One\",\n")) << exported;
  EXPECT_LT(exported.find("\"three\""), exported.npos);
  EXPECT_EQ(exported.find("\"two\""), exported.npos);
  // The file ends at the bracket, with no newline after it.
  EXPECT_EQ(exported.back(), ']');

  const json::Value imported = p.ok("import_presets_from_file", R"({"path":")" + file + R"("})");
  ASSERT_EQ(imported.as_array()->size(), 2u);
  std::vector<std::string> fresh;
  for (const auto& e : *imported.as_array()) fresh.push_back(text_of(e, "id"));
  // The ids in the file already exist in the store, so the import must give new ones or it would
  // replace the originals.
  EXPECT_NE(fresh[0], "one");
  // Imported presets go to the end of the list in the order of the file.
  EXPECT_EQ(p.user_ids(), (std::vector<std::string>{"one", "two", "three", fresh[0], fresh[1]}));

  // Exported again, the copies give the same bytes but for their ids.
  const std::string again = p.h.grant(p.dir.path() / "again.qorpres");
  p.ok("export_presets_to_file", R"({"path":")" + again + R"(","ids":[")" + fresh[0] + R"(",")" + fresh[1] + R"("]})");
  std::string expected = exported;
  // The quotes are part of the search, so the lengths are 5 and 7, and the capital in the names
  // keeps them from matching. Only the first match, the id, is replaced.
  expected.replace(expected.find("\"one\""), 5, "\"" + fresh[0] + "\"");
  expected.replace(expected.find("\"three\""), 7, "\"" + fresh[1] + "\"");
  EXPECT_EQ(read_file(again), expected);

  const std::string empty = p.h.grant(p.dir.path() / "empty.qorpres");
  // A selection that matches nothing is no error: the count is 0 and an empty list is still
  // written.
  EXPECT_EQ(json::write_compact(p.ok("export_presets_to_file", R"({"path":")" + empty + R"(","ids":["builtin-redline"]})")), "0");
  EXPECT_EQ(read_file(empty), "[]");
}

TEST(PresetFiles, ImportStampsTimeAcceptsTheCatalogueFormAndRefusesBadFiles) {
  Presets p;
  const auto write = [&](const std::string& name, const std::string& text) {
    const auto path = p.dir.path() / name;
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // command reads it.
    std::ofstream(path) << text;
    return p.h.grant(path);
  };
  // An object with a "presets" list is accepted too, and its other keys are ignored. The first
  // preset has no creation time and the second has 0; both count as unset.
  const std::string catalogue =
      write("cat.json", R"({"other":1,"presets":[{"id":"x","name":"X","items":[],"builtin":true},
                                                 {"id":"y","name":"Y","items":[],"createdAt":0}]})");
  const json::Value got = p.ok("import_presets_from_file", R"({"path":")" + catalogue + R"("})");
  ASSERT_EQ(got.as_array()->size(), 2u);
  const json::Value& first = (*got.as_array())[0];
  EXPECT_EQ(first.find("builtin")->as_bool(), false);
  EXPECT_EQ(json::write_compact(*first.find("createdAt")), json::write_compact(*(*got.as_array())[1].find("createdAt")))
      << "one stamp for the whole import";
  EXPECT_NE(json::write_compact(*first.find("createdAt")), "0");

  // Taken after the good import, so the comparison at the end covers only the refused files.
  const std::string before = read_file(p.store);
  // One file has text after a complete list, the other lacks the required items. Both must be
  // refused whole, with no part of them imported.
  for (auto [name, text] : {std::pair{"trailing.json", R"([{"id":"a","name":"A","items":[]}] x)"},
                            {"no-items.json", R"([{"id":"a","name":"A"}])"}}) {
    const std::string path = write(name, text);
    EXPECT_TRUE(p.error("import_presets_from_file", R"({"path":")" + path + R"("})")
                    .starts_with("Failed to parse " + path + R"(: not a preset array or {"presets": [...]}: )"))
        << name;
  }
  // The grant covers a file that does not exist, so the command gets past the access check and
  // fails on reading.
  const std::string missing = p.h.grant(p.dir.path() / "missing.qorpres");
  EXPECT_TRUE(p.error("import_presets_from_file", R"({"path":")" + missing + R"("})")
                  .starts_with("Failed to read " + missing + ": "));
  EXPECT_EQ(read_file(p.store), before) << "a refused file adds nothing";
}

TEST(PresetFiles, PathsOutsideTheGrantsAreRefused) {
  Presets p;
  p.save("one", "One");
  const auto outside = p.dir.path() / "not-granted.qorpres";
  // The file has content before the export is tried, so the check below shows that a refused
  // export does not touch it.
  std::ofstream(outside) << "[]";
  const std::string path = outside.string();
  EXPECT_TRUE(p.error("export_presets_to_file", R"({"path":")" + path + R"(","ids":[]})")
                  .starts_with("FILE_ACCESS_DENIED"));
  EXPECT_EQ(read_file(outside), "[]");
  EXPECT_TRUE(p.error("import_presets_from_file", R"({"path":")" + path + R"("})").starts_with("FILE_ACCESS_DENIED"));
  // Inside a granted folder, a folder that does not exist is the system's failure.
  p.h.grant(p.dir.path() / "granted", true);
  std::filesystem::create_directories(p.dir.path() / "granted");
  const std::string no_folder = (p.dir.path() / "granted" / "gone" / "x.qorpres").string();
  EXPECT_TRUE(p.error("export_presets_to_file", R"({"path":")" + no_folder + R"(","ids":[]})")
                  .starts_with("Failed to write " + no_folder + ": "))
      << p.error("export_presets_to_file", R"({"path":")" + no_folder + R"(","ids":[]})");
}

TEST(PresetStore, DemoPathsWriteThePicturesIntoTheCache) {
  Presets p;
  const std::filesystem::path folder = p.dir.path() / "cache" / "software.trovanel.quorvane" / "preset-demos";
  const json::Value koi = p.ok("get_preset_demo_path", R"({"presetId":"builtin-opal-current"})");
  // The opal-current preset names "koi" as its picture, and the command answers with the full path
  // of the file it wrote.
  EXPECT_EQ(*koi.as_string(), (folder / "koi.jpg").string());
  const std::string jpeg = read_file(folder / "koi.jpg");
  // These three bytes open every JPEG file.
  EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(p.ok("get_preset_demo_path", R"({"presetId":"builtin-opal-current"})"), koi) << "asked twice";

  // A preset without a picture name gets the general base picture. "../koi" would lead out of the
  // folder, and "Koi" differs from the known name in case; both are refused.
  p.save("plain", "Plain");
  p.save("odd", "Odd", R"(,"demoImage":"../koi")");
  p.save("nope", "Nope", R"(,"demoImage":"Koi")");
  EXPECT_EQ(*p.ok("get_preset_demo_path", R"({"presetId":"plain"})").as_string(), (folder / "preview-base.png").string());
  // A PNG file has these letters at bytes 1 to 3, after one byte that is not text.
  EXPECT_EQ(read_file(folder / "preview-base.png").substr(1, 3), "PNG");
  EXPECT_EQ(p.error("get_preset_demo_path", R"({"presetId":"odd"})"), "Unknown preset photograph");
  EXPECT_EQ(p.error("get_preset_demo_path", R"({"presetId":"nope"})"), "Unknown preset photograph");
  EXPECT_EQ(p.error("get_preset_demo_path", R"({"presetId":"none"})"), "Unknown preset");
  // Written by temporary file and rename: only the pictures are left.
  std::vector<std::string> names;
  // Listing the whole folder also shows that the refused names wrote nothing.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"koi.jpg", "preview-base.png"}));
}

}  // namespace
}  // namespace qv
