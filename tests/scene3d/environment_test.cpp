// Environment maps: the quality table's sizes, the presets, and prefiltering that keeps energy.
#include <gtest/gtest.h>

#include "scene3d/environment.hpp"
#include "scene3d/environment_asset.hpp"
#include "state/asset_environment.hpp"

using namespace qv::scene3d;

TEST(EnvironmentMaps, QualitySizesAndLevels) {
  struct Case {
    std::uint32_t index, width, height, levels, irradiance_width, irradiance_height;
  } cases[] = {{0, 256, 128, 8, 32, 16}, {1, 512, 256, 9, 48, 24}, {2, 1024, 512, 10, 64, 32}, {7, 256, 128, 8, 32, 16}};
  for (const Case& c : cases) {
    const EnvironmentQuality q = environment_quality(c.index);
    EXPECT_EQ(q.base_width, c.width);
    EXPECT_EQ(q.base_height, c.height);
    EXPECT_EQ(q.irradiance_width, c.irradiance_width);
    EXPECT_EQ(q.irradiance_height, c.irradiance_height);
  }
  const EnvironmentQuality q = environment_quality(0);
  auto maps = prefilter_environment(procedural_environment("product_softbox", q.base_width, q.base_height), q);
  ASSERT_EQ(maps.specular.size(), 8u);
  EXPECT_EQ(maps.specular[1].width, 128u);
  EXPECT_EQ(maps.specular[7].width, 2u);
  EXPECT_EQ(maps.specular[7].height, 1u);
  EXPECT_EQ(maps.irradiance.width, 32u);
  EXPECT_EQ(maps.irradiance.height, 16u);
  std::uint64_t texels = 32 * 16;
  for (std::uint32_t w = 256, h = 128; w >= 2; w /= 2, h = std::max(h / 2, 1u)) texels += std::uint64_t(w) * h;
  EXPECT_EQ(maps.byte_size(), texels * 8);
}

TEST(EnvironmentMaps, PresetsAndPrefilteringOfAConstantSky) {
  EXPECT_TRUE(is_environment_preset("neutral_studio"));
  EXPECT_FALSE(is_environment_preset("custom"));
  // Unknown names fall back to the neutral studio.
  EXPECT_EQ(procedural_environment("nowhere", 16, 8).pixels, procedural_environment("neutral_studio", 16, 8).pixels);
  EXPECT_NE(procedural_environment("warm_sunset", 16, 8).pixels, procedural_environment("neutral_studio", 16, 8).pixels);
  // A sky of one radiance prefilters to that radiance at every roughness and in the irradiance.
  EnvironmentImage flat{32, 16, std::vector<float>(32 * 16 * 4, 2.0f)};
  for (std::size_t i = 3; i < flat.pixels.size(); i += 4) flat.pixels[i] = 1.0f;
  auto maps = prefilter_environment(flat, {32, 16, 16, 8, 4});
  for (const EnvironmentImage& level : maps.specular)
    for (std::size_t i = 0; i < level.pixels.size(); i += 4) {
      ASSERT_NEAR(level.pixels[i], 2.0f, 1e-4);
      ASSERT_EQ(level.pixels[i + 3], 1.0f);
    }
  for (std::size_t i = 0; i < maps.irradiance.pixels.size(); i += 4) ASSERT_NEAR(maps.irradiance.pixels[i + 2], 2.0f, 1e-4);
  // Light from above only: the irradiance looking up is the brighter.
  EnvironmentImage top{32, 16, std::vector<float>(32 * 16 * 4, 0.0f)};
  for (std::size_t i = 0; i < 32 * 4 * 4; ++i) top.pixels[i] = 1.0f;
  auto lit = prefilter_environment(top, {32, 16, 32, 8, 4});
  EXPECT_GT(lit.irradiance.pixels[0], lit.irradiance.pixels[(3 * 8) * 4] + 0.1f);
}

TEST(EnvironmentMaps, HdrAssetsDecodeAfterTheirHeaderIsChecked) {
  auto store = qv::create_asset_store();
  auto bytes = [](const std::string& size_line, std::string pixels) {
    const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + size_line + "\n" + pixels;
    return qv::Bytes(text.begin(), text.end());
  };
  // Two pixels: (1, 0.5, 0.25) and (0.25, 0.5, 1).
  auto sky = qv::register_environment_asset(*store, bytes("-Y 1 +X 2", "\x80\x40\x20\x81\x10\x20\x40\x82"), "sky.hdr");
  ASSERT_TRUE(sky.ok()) << sky.error();
  auto image = load_hdr_asset_image(*store, sky->assetId);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->pixels, (std::vector<float>{1, 0.5f, 0.25f, 1, 0.25f, 0.5f, 1, 1}));
  EXPECT_FALSE(load_hdr_asset_image(*store, "asset-sha256-unknown"));
  // A header that claims more than the environment limits is never decoded, even when the store
  // holds it (registered as another kind here, as an older project might).
  const qv::Bytes huge = bytes("-Y 60000 +X 60000", "\x80\x40\x20\x81");
  auto raw = qv::register_asset_bytes(*store, qv::content_asset_id(huge), huge, "huge.hdr", "image/vnd.radiance", 0, 0,
                                      false, std::nullopt);
  ASSERT_TRUE(raw.ok());
  EXPECT_FALSE(load_hdr_asset_image(*store, raw->assetId));
}
