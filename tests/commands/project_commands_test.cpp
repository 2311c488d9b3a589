// The open project's lifecycle through the dispatcher, and its locks when poisoned.
#include <gtest/gtest.h>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "json/text.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "state/project_state.hpp"

namespace qv {
namespace {

using testing::Harness;

// A wrong kind is reported without ending the test, and text that does not parse gives a default
// Value, so the caller's own expectation decides what fails next.
json::Value ok(const std::optional<Answer>& a) {
  EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto v = json::parse(a->text);
  return v.ok() ? *v : json::Value();
}

TEST(ProjectLifecycle, CreateMarkCloseAndTheStagedAsset) {
  Harness h;
  EXPECT_TRUE(ok(h.call("get_current_project")).is_null());
  EXPECT_EQ(ok(h.call("is_project_dirty")).as_bool(), false);

  // The raw text is kept because the answer read back below must equal it byte for byte, not
  // merely parse to the same document.
  const std::string created = h.call("create_new_project", R"({"name":"Ünïcode name"})")->text;
  EXPECT_TRUE(created.starts_with(R"({"version":"1.0.0","id":"project-)")) << created;
  auto doc = ok(h.call("get_current_project"));
  EXPECT_EQ(h.call("get_current_project")->text, created);
  EXPECT_EQ(*doc.find("name")->as_string(), "Ünïcode name");
  EXPECT_EQ(*doc.find("createdAt")->as_string(), *doc.find("updatedAt")->as_string());
  EXPECT_TRUE(doc.find("items")->as_array()->empty());
  const auto* primary = doc.find("media")->find("primary");
  EXPECT_EQ(json::write_compact(*primary),
            R"({"dimensions":{"height":0,"width":0},"filename":"untitled","mimeType":"image/png",)"
            R"("referenceType":"filepath","type":"image"})");
  EXPECT_EQ(json::write_compact(*doc.find("animation")), R"({"enabled":false,"previewMode":"still"})");
  EXPECT_EQ(ok(h.call("is_project_dirty")).as_bool(), false);

  EXPECT_TRUE(ok(h.call("mark_project_dirty")).is_null());
  EXPECT_EQ(ok(h.call("is_project_dirty")).as_bool(), true);

  auto& store = h.app.state().get<AssetStore>();
  // The pixels differ because the checks after closing need two ids, one that is kept and one that
  // is dropped.
  auto a = import_image_asset_bytes(store, testing::png_bytes(1, 1, Bytes{1, 2, 3, 255}), "a.png");
  auto b = import_image_asset_bytes(store, testing::png_bytes(1, 1, Bytes{4, 5, 6, 255}), "b.png");
  // An unknown staged id must be refused before anything is cleared, so the flag set above still
  // reads true afterwards.
  auto refused = h.call("close_current_project", R"({"stagedAssetId":"asset-none"})");
  EXPECT_EQ(refused->text, "Staged image asset is missing");
  EXPECT_EQ(ok(h.call("is_project_dirty")).as_bool(), true);  // nothing changed

  // Closing with a staged asset clears the project and its flag and empties the store of b, but a
  // stays for whatever is opened next.
  EXPECT_TRUE(ok(h.call("close_current_project", R"({"stagedAssetId":")" + a->assetId + R"("})")).is_null());
  EXPECT_TRUE(ok(h.call("get_current_project")).is_null());
  EXPECT_EQ(ok(h.call("is_project_dirty")).as_bool(), false);
  EXPECT_TRUE(lookup_asset_bytes(store, a->assetId));
  EXPECT_FALSE(lookup_asset_bytes(store, b->assetId));
  // With no project open and no staged id, closing still succeeds, and now a goes too.
  EXPECT_TRUE(ok(h.call("close_current_project", "{}")).is_null());
  EXPECT_FALSE(lookup_asset_bytes(store, a->assetId));
}

TEST(ProjectLifecycle, PoisonedLocksAnswerTheirTexts) {
  Harness h;
  auto& m = h.app.state().get<ProjectManager>();
  // The guard is destroyed while the exception unwinds, and that is what poisons the lock;
  // releasing it normally would leave nothing to test.
  try {
    auto held = m.dirty.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(h.call("is_project_dirty")->text, "Failed to lock dirty flag: poisoned lock: another task failed inside");
  // Creating needs the same flag, so it fails as well; the null project below shows that the
  // failure comes before the new project is stored.
  EXPECT_EQ(h.call("create_new_project", R"({"name":"x"})")->text,
            "Failed to lock dirty flag: poisoned lock: another task failed inside");
  EXPECT_TRUE(ok(h.call("get_current_project")).is_null());  // the project itself was not replaced
}

}  // namespace
}  // namespace qv
