// The 3D library's catalogue, the scenes its entries give and their cached PNG previews.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/context.hpp"
#include "scene3d/library.hpp"
#include "state/asset_store.hpp"
#include "utils/base64.hpp"

namespace qv::scene3d {
namespace {

// The object under test is the third child, after the camera at index 0. The key must exist, since
// the lookup is dereferenced unchecked, and the reference points into the scene, which must
// outlive it.
const json::Value& library_param(const document::Scene3DDescriptor& s, std::string_view key) {
  return *s.children[2].parameters.find(key);
}

TEST(Scene3DLibrary, EntriesGiveTheirScenesAndOthersTheCatalogueMessage) {
  // The first two pairs differ from a real entry only in case, so kind and id must both match
  // exactly.
  for (auto [kind, id] : {std::pair{"shape", "Cube"}, {"Shape", "cube"}, {"material", "gilt"}, {"logo", "qv"}}) {
    auto store = create_asset_store();
    auto scene = build_scene3d_library_item(kind, id, *store);
    ASSERT_FALSE(scene.ok()) << kind << ":" << id;
    EXPECT_EQ(scene.error(), "unknown Scene3D library item " + std::string(kind) + ":" + id);
    // Each pair has its own store, so an empty one shows that the refused build added nothing.
    EXPECT_TRUE((*store->entries->lock())->empty()) << "nothing is registered";
  }

  auto gold = build_scene3d_library_scene("material", "gold");
  ASSERT_TRUE(gold.ok());
  EXPECT_EQ(gold->id, "library-preview-material-gold");
  EXPECT_EQ(*library_param(*gold, "materialPreset").as_string(), "gold");
  EXPECT_EQ(*library_param(*gold, "primitive").as_string(), "sphere");
  EXPECT_EQ(gold->environment.environment_preset, "product_softbox");
  EXPECT_EQ(gold->render.msaa_samples, 4u);
  EXPECT_EQ(gold->render.performance_tier, "quality");

  auto neon = build_scene3d_library_scene("environment", "neon_city");
  ASSERT_TRUE(neon.ok());
  EXPECT_EQ(neon->environment.environment_preset, "neon_city");
  EXPECT_EQ(*library_param(*neon, "materialPreset").as_string(), "polished_chrome");

  auto font = build_scene3d_library_scene("font", "Press Start 2P");
  ASSERT_TRUE(font.ok());
  EXPECT_EQ(font->children[2].node_type, "textMesh");
  EXPECT_EQ(*library_param(*font, "fontFamily").as_string(), "Press Start 2P");
  EXPECT_EQ(*font->children[0].parameters.find("distance")->as_f64(), 2.75);
  EXPECT_EQ(font->children[0].name, "camera");

  // A logo build needs a store because its artwork becomes an asset that the scene refers to by
  // id.
  auto store = create_asset_store();
  auto logo = build_scene3d_library_item("logo", "quorvane", *store);
  ASSERT_TRUE(logo.ok()) << logo.error();
  // The logo's scene keeps the cube entry's id and its "primitive" value, while the node type and
  // the asset id make it an SVG mesh.
  EXPECT_EQ(logo->id, "library-preview-shape-cube");
  EXPECT_EQ(logo->children[2].node_type, "svgMesh");
  EXPECT_EQ(*library_param(*logo, "depth").as_f64(), 0.035);
  EXPECT_EQ(*library_param(*logo, "bevelSize").as_f64(), 0.0);
  EXPECT_EQ(*library_param(*logo, "primitive").as_string(), "cube");
  EXPECT_EQ(*library_param(*logo, "baseColor").as_string(), "#d9dde5");
  const std::string asset = *library_param(*logo, "assetId").as_string();
  EXPECT_TRUE(asset_meta_from_store(*store, asset).has_value());
  // Building again in the same store must yield the same asset id.
  auto again = build_scene3d_library_item("logo", "quorvane", *store);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*library_param(*again, "assetId").as_string(), asset) << "the artwork is named by its digest";
}

TEST(Scene3DLibrary, APreviewIsA320PixelPngRenderedOnce) {
  if (!gpu::shared_gpu_device().ok()) {
    // With QV_REQUIRE_GPU set, a missing device fails the test instead of skipping it.
    if (std::getenv("QV_REQUIRE_GPU")) FAIL() << "no GPU device";
    GTEST_SKIP() << "skipped: no GPU device";
  }
  auto first = render_scene3d_library_preview("shape", "cube");
  ASSERT_TRUE(first.ok()) << first.error();
  auto png = base64_decode(*first);
  ASSERT_TRUE(png.ok());
  // The PNG signature takes 8 bytes and the whole IHDR chunk 25, so this guards every index read
  // below.
  ASSERT_GT(png->size(), 33u);
  const Bytes& b = *png;
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
  // PNG stores sizes with the high byte first: 320 is the bytes 0, 0, 1, 64, or 256 + 64. The
  // height follows in the next four.
  EXPECT_EQ((b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19]), 320);
  EXPECT_EQ((b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23]), 320);
  // Bit depth, per channel.
  EXPECT_EQ(b[24], 8);
  EXPECT_EQ(b[25], 6) << "RGBA";
  auto second = render_scene3d_library_preview("shape", "cube");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);

  // The second attempt checks that a failure is reported again, not replaced by a stored result.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto unknown = render_scene3d_library_preview("shape", "blob");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "unknown Scene3D library item shape:blob");
  }
}

}  // namespace
}  // namespace qv::scene3d
