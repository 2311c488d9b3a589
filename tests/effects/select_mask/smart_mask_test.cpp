/*
 * Checks how smart mask parameters are read from JSON and how a stored grey matte is applied to an
 * RGBA layer. The effect tests encode a small matte as PNG, register it in an asset store under
 * "m" and point the parameters at that id, so the effect has to find and decode it first. They
 * then compare output bytes for the mask, cut-out and fill modes, the fallbacks when no matte can
 * be used, and cleanup and feathering.
 */
#include "effects/select_mask/smart_mask.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "smart_mask/matte_io.hpp"
#include "state/asset_store.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

const std::string kSmartMaskDefaults =
    R"({"modelId":null,"samModelId":null,"assetId":null,"autoRegenerate":false,"lastCacheKey":null,)"
    R"("mode":"cutout","inactiveBehavior":"passthrough","polarity":"foreground","threshold":0.5,"softness":0.1,)"
    R"("featherPx":1.0,"cleanupRadiusPx":0.0,"fillColor":"#ff0000","invert":false,"regionMode":"all",)"
    R"("regions":[],"samPrompts":[]})";

// The optional ids accept null, but mode does not. Mode is free text, so "glow" is kept, while
// polarity and regionMode accept only their listed, case-sensitive names; {"click":null} is
// another way to write "click". Column 24 is the closing quote of "Background". There are
// seventeen fields, so the eighteenth array element is refused.
TEST(SmartMaskParameters, Reads) {
  run_rows<SmartMaskParameters>({
      reads("{}", AllContexts, kSmartMaskDefaults),
      reads("[]", AllContexts, kSmartMaskDefaults),
      // The optional texts may be left out of a short array too.
      reads(R"(["birefnet-lite-v1"])", AllContexts, with(kSmartMaskDefaults, {{"modelId", R"("birefnet-lite-v1")"}})),
      reads(
          R"({"assetId":null,"lastCacheKey":"k1","mode":"glow","fillColor":"red","featherPx":4,"brush":[1]})",
          AllContexts,
          with(kSmartMaskDefaults,
               {{"lastCacheKey", R"("k1")"}, {"mode", R"("glow")"}, {"featherPx", "4.0"}, {"fillColor", R"("red")"}})),
      reads(R"({"polarity":"background","regionMode":"sam","samPrompts":[{"id":"p1","x":0.25,"y":0.75}],)"
            R"("regions":[{"id":"r1","seedX":0.2,"seedY":0.3,"op":"subtract"}]})",
            AllContexts,
            with(kSmartMaskDefaults, {{"polarity", R"("background")"},
                                      {"regionMode", R"("sam")"},
                                      {"regions", R"([{"id":"r1","op":"subtract","seedX":0.2,"seedY":0.3}])"},
                                      {"samPrompts", R"([{"id":"p1","op":"add","x":0.25,"y":0.75}])"}})),
      reads(R"({"regionMode":{"click":null}})", AllContexts, with(kSmartMaskDefaults, {{"regionMode", R"("click")"}})),
      fails(R"({"mode":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"polarity":"Background"})", FromTree,
            "unknown variant `Background`, expected `foreground` or `background`"),
      fails(R"({"polarity":"Background"})", FromText,
            "unknown variant `Background`, expected `foreground` or `background` at line 1 column 24"),
      fails(R"({"regionMode":"pin"})", FromTree, "unknown variant `pin`, expected one of `all`, `click`, `sam`"),
      fails(R"({"invert":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"modelId":7})", FromTree, "invalid type: integer `7`, expected a string"),
      // The lists need arrays, and an element's fault is the record's.
      fails(R"({"regions":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"samPrompts":[{"id":"p1","x":0.5,"y":0.5},{"id":"p2","x":0.5,"y":"0.5"}]})", FromTree,
            R"(invalid type: string "0.5", expected f32)"),
      fails(R"({"regions":[{"id":"r1","op":"remove"}]})", FromTree,
            "unknown variant `remove`, expected `add` or `subtract`"),
      fails(R"({"regions":[7]})", FromTree, "invalid type: integer `7`, expected struct SmartMaskRegion"),
      fails(
          R"([null,null,null,false,null,"cutout","passthrough","foreground",0.5,0.1,1,0,"#ff0000",false,"all",[],[],0])",
          FromValue, "invalid length 18, expected fewer elements in array"),
  });
}

// A store holding one grey matte under "m".
std::shared_ptr<AssetStore> smart_mask_store_with(const Bytes& grey, std::uint32_t w, std::uint32_t h) {
  // The matte holds one byte per pixel, so grey needs w * h entries. Callers must keep the
  // returned pointer alive while the effect uses store.get().
  auto store = create_asset_store();
  auto png = smart_mask::encode_matte_png(smart_mask::Matte{grey, w, h});
  EXPECT_TRUE(png.ok());
  EXPECT_TRUE(register_asset_bytes(*store, "m", std::move(*png), "m.png", "image/png", w, h, true, std::nullopt).ok());
  return store;
}

// Feather defaults to 1.0, which would blur the matte, so it is set to 0 to let the tests expect
// exact bytes. Threshold 0.5 and softness 0.1 stay in force.
SmartMaskParameters smart_mask_plain(std::string mode) {
  SmartMaskParameters p;
  p.assetId = "m";
  p.mode = std::move(mode);
  p.featherPx = 0;
  return p;
}

TEST(SmartMaskEffect, SoftStepMapsTheMatte) {
  // The values fit a smoothstep from 0.45 to 0.55, the threshold plus or minus half the softness.
  // For 116, 116 / 255 = 0.4549 lies 0.049 of the way up, and 3t² - 2t³ = 0.007 gives 1.8, rounded
  // to 2. 127 and 128 sit on either side of the middle and give 120 and 135.
  const Bytes matte{0, 115, 116, 127, 128, 140, 255};
  auto store = smart_mask_store_with(matte, 7, 1);
  const Bytes layer(7 * 4, 200);
  auto out = apply_smart_mask_effect(layer, 7, 1, smart_mask_plain("mask"), store.get());
  Bytes alpha;
  for (std::size_t i = 0; i < 7; ++i) alpha.push_back(out[i * 4]);
  EXPECT_EQ(alpha, (Bytes{0, 0, 2, 120, 135, 255, 255}));
  EXPECT_EQ(out[3], 255);
  SmartMaskParameters hard = smart_mask_plain("mask");
  // Softness 0 makes a hard cut at 0.5: 127 / 255 is just below it and 128 / 255 just above.
  hard.softness = 0;
  out = apply_smart_mask_effect(layer, 7, 1, hard, store.get());
  EXPECT_EQ((std::array{out[3 * 4], out[4 * 4]}), (std::array<std::uint8_t, 2>{0, 255}));
  // Inverted twice is inverted once.
  SmartMaskParameters both = smart_mask_plain("mask"), one = both;
  // Background polarity and invert do not cancel out: setting both gives the same bytes as invert
  // alone.
  both.invert = true;
  both.polarity = SmartMaskPolarity::Background;
  one.invert = true;
  EXPECT_EQ(apply_smart_mask_effect(layer, 7, 1, both, store.get()), apply_smart_mask_effect(layer, 7, 1, one, store.get()));
}

TEST(SmartMaskEffect, CutsOutFillsAndFallsBack) {
  auto store = smart_mask_store_with(Bytes{0, 255}, 2, 1);
  const Bytes layer{10, 20, 30, 200, 40, 50, 60, 100};
  // Only alpha changes: matte 0 takes 200 to 0 and matte 255 keeps 100, while the colour bytes
  // stay even where the pixel is hidden.
  EXPECT_EQ(apply_smart_mask_effect(layer, 2, 1, smart_mask_plain("cutout"), store.get()),
            (Bytes{10, 20, 30, 0, 40, 50, 60, 100}));
  SmartMaskParameters fill = smart_mask_plain("fill");
  // The leading # is optional, but a colour with too few digits falls back to red as a whole.
  fill.fillColor = "00ff00";
  EXPECT_EQ(apply_smart_mask_effect(layer, 2, 1, fill, store.get()), (Bytes{10, 20, 30, 200, 0, 255, 0, 100}));
  fill.fillColor = "#12";
  EXPECT_EQ(apply_smart_mask_effect(layer, 2, 1, fill, store.get()), (Bytes{10, 20, 30, 200, 255, 0, 0, 100}));
  // A short layer gives the mask picture instead of a cut-out.
  EXPECT_EQ(apply_smart_mask_effect(Bytes(4, 9), 2, 1, smart_mask_plain("cutout"), store.get()),
            (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
  // No matte: the inactive output.
  SmartMaskParameters missing = smart_mask_plain("cutout");
  missing.assetId = "gone";
  EXPECT_EQ(apply_smart_mask_effect(layer, 2, 1, missing, store.get()), layer);
  // Reveal returns opaque white at the layer's size, whereas the default, passthrough, returned
  // the layer itself.
  missing.inactiveBehavior = "reveal";
  EXPECT_EQ(apply_smart_mask_effect(layer, 2, 1, missing, store.get()), Bytes(8, 255));
  SmartMaskParameters pins = smart_mask_plain("mask");
  // Sam mode with no prompts counts as inactive even though "m" is in the store, so the layer
  // comes back instead of a mask.
  pins.regionMode = SmartMaskRegionMode::Sam;
  EXPECT_EQ(apply_smart_mask_effect(layer, 2, 1, pins, store.get()), layer);
  EXPECT_TRUE(apply_smart_mask_effect(Bytes{}, 0, 5, smart_mask_plain("mask"), store.get()).empty());
  // A smaller matte is fitted to the layer.
  EXPECT_EQ(apply_smart_mask_effect(Bytes(8 * 6 * 4, 1), 8, 6, smart_mask_plain("mask"), store.get()).size(), 8u * 6 * 4);
}

TEST(SmartMaskEffect, CleanupDropsSpecksAndFillsEnclosedHoles) {
  // 8 x 6: a 1-pixel speck at (1, 1); a solid block at x 4..7 with a 1-pixel hole at (5, 2) and
  // a 2-pixel hole on the right edge at (7, 4..5).
  const std::uint32_t w = 8, h = 6;
  Bytes matte(w * h, 0);
  matte[1 * w + 1] = 255;
  // Fills columns 4 to 7 in all rows, so the holes have to be cut afterwards.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 4; x < w; ++x) matte[y * w + x] = 255;
  matte[2 * w + 5] = 0;
  matte[4 * w + 7] = matte[5 * w + 7] = 0;
  auto store = smart_mask_store_with(matte, w, h);
  SmartMaskParameters p = smart_mask_plain("mask");
  // At radius 1 the lone pixel is removed and the enclosed one-pixel hole is filled. The hole at
  // the right border is not enclosed and stays open.
  p.cleanupRadiusPx = 1;
  auto out = apply_smart_mask_effect(Bytes(w * h * 4, 0), w, h, p, store.get());
  EXPECT_EQ(out[(1 * w + 1) * 4], 0);
  EXPECT_EQ(out[(2 * w + 5) * 4], 255);
  EXPECT_EQ(out[(4 * w + 7) * 4], 0);
  p.cleanupRadiusPx = 0.5f;  // an area of one pixel: no cleanup
  out = apply_smart_mask_effect(Bytes(w * h * 4, 0), w, h, p, store.get());
  EXPECT_EQ(out[(1 * w + 1) * 4], 255);
  // Feathering spreads the edge.
  p.cleanupRadiusPx = 0;
  // With cleanup off again, only the feather acts: in row 0, column 3 just outside the block gains
  // some value and column 4 just inside loses some.
  p.featherPx = 1;
  out = apply_smart_mask_effect(Bytes(w * h * 4, 0), w, h, p, store.get());
  EXPECT_GT(out[(0 * w + 3) * 4], 0);
  EXPECT_LT(out[(0 * w + 4) * 4], 255);
}

}  // namespace
}  // namespace qv::effects
