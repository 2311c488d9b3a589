/*
 * Checks how SVG files enter the asset store and come back out. Registered as a document, an SVG
 * keeps its own bytes and a rounded size. Imported as a raster it is stored as a PNG rendering,
 * while the named import keeps the document. Previews are then asked for by asset id, so they work
 * from what an earlier register or import call put into that test's store.
 */
#include "text/svg_asset.hpp"

#include <gtest/gtest.h>

#include "image/formats.hpp"
#include "utils/base64.hpp"

namespace qv {
namespace {

// The sizes are pasted in as text, so fractions such as "0.4" reach the parser unrounded. The rect
// uses percentages to fill the picture at whatever size is given.
Bytes svg_bytes(std::string_view w, std::string_view h) {
  const std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::string(w) + "\" height=\"" +
                        std::string(h) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#336699\"/></svg>";
  return Bytes(s.begin(), s.end());
}

TEST(SvgAsset, RegistersTheDocumentAtItsRoundedSize) {
  AssetStore store;
  // 10.5 rounds up to 11, while 0.4 would round to 0 and has to come out as 1, since a picture
  // needs at least one pixel.
  auto meta = register_svg_asset(store, svg_bytes("0.4", "10.5"), "tiny.svg");
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(meta->mime, "image/svg+xml");
  EXPECT_EQ(meta->width, 1u);
  EXPECT_EQ(meta->height, 11u);
  EXPECT_EQ(meta->assetId, content_asset_id(svg_bytes("0.4", "10.5")));
  auto stored = lookup_asset_bytes(store, meta->assetId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->bytes, svg_bytes("0.4", "10.5"));

  // These eight bytes are the PNG signature, so the .svg name alone does not get them registered.
  const std::string png_text = "\x89PNG\r\n\x1a\n";
  auto refused = register_svg_asset(store, Bytes(png_text.begin(), png_text.end()), "x.svg");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unsupported SVG asset; use an .svg file");
  auto broken = register_svg_asset(store, Bytes{'<', 's', 'v', 'g'}, "b.svg");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("Couldn't parse SVG: ", 0), 0u) << broken.error();
}

TEST(SvgAsset, ImportedAsARasterItIsItsPngRendering) {
  AssetStore store;
  // The longer side, 100, is brought up to 1024, a factor of 10.24, which takes 50 to 512.
  auto meta = import_image_asset_bytes(store, svg_bytes("100", "50"), "logo.svg");
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(meta->mime, "image/png");
  EXPECT_EQ(meta->filename, "logo.svg");
  EXPECT_EQ(meta->width, 1024u);
  EXPECT_EQ(meta->height, 512u);
  // Restoring a project keeps a named SVG as the document.
  auto named = import_named_asset_bytes(store, "asset-1", svg_bytes("3", "4"), "Drawing.SVG");
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->mime, "image/svg+xml");
  EXPECT_EQ(named->width, 3u);
}

TEST(SvgAsset, PreviewTakesTheLongerSideToMaxDim) {
  AssetStore store;
  const std::string id = register_svg_asset(store, svg_bytes("100", "50"), "a.svg").value().assetId;
  // For the 100x50 document, 512 gives 512x256 and 64 gives 64x32. A max_dim of 0 still yields a
  // 1x1 picture instead of an empty one.
  struct Case {
    std::uint32_t max_dim, w, h;
  } cases[] = {{512, 512, 256}, {0, 1, 1}, {64, 64, 32}};
  for (const Case& c : cases) {
    auto preview = svg_asset_preview(store, id, c.max_dim);
    ASSERT_TRUE(preview.ok()) << preview.error();
    // A successful call may still hold no preview, so success and presence are checked separately
    // before the base64 text is read.
    ASSERT_TRUE(*preview);
    auto png = base64_decode(**preview);
    ASSERT_TRUE(png.ok());
    auto image = image::decode_png(*png);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, c.w) << c.max_dim;
    EXPECT_EQ(image->height, c.h) << c.max_dim;
  }
  // The page picks the size: one past the decode budget is refused before anything is drawn.
  auto huge = svg_asset_preview(store, id, 100000);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "SVG preview target too large: 100000x50000");
  // Unknown assets and pictures that are not documents have no preview.
  EXPECT_FALSE(*svg_asset_preview(store, "asset-none", 64));
  const std::string raster = import_image_asset_bytes(store, svg_bytes("8", "8"), "r.svg").value().assetId;
  EXPECT_FALSE(*svg_asset_preview(store, raster, 64));
}

}  // namespace
}  // namespace qv
