#include "effects/effect_field.hpp"

#include <gtest/gtest.h>

#include "../image/fixtures.hpp"
#include "json/text.hpp"
#include "text/svg_asset.hpp"

namespace qv::effects {
namespace {

document::EffectFieldInput input(std::string_view text) {
  return document::effect_field_input_from_value(json::parse(text).value()).value();
}

Result<ResolvedEffectField> resolve(std::string_view text, std::uint32_t w, std::uint32_t h,
                                    std::span<const std::uint8_t> pixels = {}, const ByteMask* mask = nullptr) {
  return resolve_effect_field(input(text), FieldContext{pixels, w, h, mask});
}

TEST(EffectField, CleanUpListInItsOrder) {
  const auto ops = build_effect_field_mask_ops(
      input(R"({"source":{"kind":"sourceAlpha"},"semantic":"edge","threshold":0.5,"blackPoint":0.2,"whitePoint":2,)"
            R"("erodePx":0.5,"dilatePx":0.4,"blurPx":3,"invert":true})"));
  ASSERT_EQ(ops.size(), 5u);
  const auto& remap = std::get<MaskRemap>(ops[0]);
  EXPECT_EQ((std::array<int, 3>{remap.low, remap.high, remap.invert}), (std::array<int, 3>{51, 255, 1}));
  EXPECT_TRUE(std::holds_alternative<MaskSobel>(ops[1]));
  EXPECT_EQ(std::get<MaskThreshold>(ops[2]).level, 128);
  EXPECT_EQ(std::get<MaskErode>(ops[3]).radius, 1u) << "0.5 rounds away from zero; dilate 0.4 builds nothing";
  EXPECT_EQ(std::get<MaskBlur>(ops[4]).radius, 3u);
  EXPECT_EQ(std::get<MaskBlur>(ops[4]).repeats, 2u);
  EXPECT_EQ(build_effect_field_mask_ops(input(R"({"source":{"kind":"sourceAlpha"},"threshold":null})")).size(), 1u);
}

TEST(EffectField, SourcesGiveMasksOfTheRenderSize) {
  const std::vector<std::uint8_t> px{255, 255, 255, 255, 128, 128, 128, 128};
  EXPECT_EQ(resolve(R"({"source":{"kind":"sourceLuminance"}})", 2, 1, px)->mask.data,
            (std::vector<std::uint8_t>{255, 64}));
  EXPECT_EQ(resolve(R"({"source":{"kind":"sourceAlpha"}})", 2, 1, std::span(px).first(7)).error(),
            "Image buffer too small");
  // A missing layer mask is a warning and zeros, still through the list: inverted, ones.
  const auto missing = resolve(R"({"source":{"kind":"layerMask"},"invert":true})", 3, 1);
  ASSERT_TRUE(missing->warning);
  EXPECT_EQ(missing->warning->code, "missing-layer-mask");
  EXPECT_EQ(missing->mask.data, (std::vector<std::uint8_t>(3, 255)));
  // A mask of another size is resampled bilinearly.
  const ByteMask small{{0, 200}, 2, 1};
  EXPECT_EQ(resolve(R"({"source":{"kind":"layerMask"}})", 4, 1, {}, &small)->mask.data,
            (std::vector<std::uint8_t>{0, 50, 150, 200}));
}

// A 2 x 1 picture of alphas 200 and 100 (white, so its luminance is its alpha; the second pixel
// red in the luminance row) sampled by each fit and edge rule; values worked out by hand.
TEST(EffectField, AssetSourcesSampleThePictureByFitAndEdge) {
  AssetStore store;
  const auto add = [&](Bytes rgba) {
    return import_image_asset_bytes(store, qv::testing::png_bytes(2, 1, rgba), "a.png").value().assetId;
  };
  const std::string white = add({255, 255, 255, 200, 255, 255, 255, 100});
  const std::string red = add({255, 255, 255, 200, 255, 0, 0, 100});
  struct Case {
    std::string id, source;
    std::uint32_t w, h;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {white, R"("channel":"alpha")", 4, 1, {200, 175, 125, 100}},
      {white, R"("channel":"alpha","edge":"zero")", 4, 1, {150, 175, 125, 75}},
      {white, R"("channel":"alpha","edge":"repeat")", 4, 1, {175, 175, 125, 125}},
      // Contained on a wider canvas: the borders stay empty whatever the edge rule.
      {white, R"("channel":"alpha","fit":"contain","edge":"repeat")", 4, 1, {0, 200, 100, 0}},
      {white, R"("channel":"alpha","fit":"cover")", 2, 2, {175, 125, 175, 125}},
      {red, R"("channel":"luminance")", 4, 1, {200, 155, 66, 21}},
  };
  for (const Case& c : cases) {
    const auto in = input(R"({"source":{"kind":"asset","assetId":")" + c.id + "\"," + c.source + "}}");
    const auto out = resolve_effect_field(in, FieldContext{.width = c.w, .height = c.h, .assets = &store});
ASSERT_TRUE(out.ok()) << out.error();
EXPECT_EQ(out->mask.data, c.want) << c.source;
EXPECT_FALSE(out->warning);
}
// The digest is in the key: another picture under the same settings is another field.
const auto digest = [&](const std::string& id) { return lookup_asset_fingerprint(store, id).value(); };
const auto in = input(R"({"source":{"kind":"asset","assetId":"x"}})");
const auto a = digest(white), b = digest(red);
EXPECT_NE(effect_field_cache_key(in, 4, 1, &a), effect_field_cache_key(in, 4, 1, &b));
EXPECT_FALSE(effect_field_cache_key(in, 4, 1));
// An unknown asset, or no store, is a warning and zeros (still through the list).
for (AssetStore* s : {&store, static_cast<AssetStore*>(nullptr)}) {
  const auto missing = resolve_effect_field(input(R"({"source":{"kind":"asset","assetId":"gone"},"invert":true})"),
                                            FieldContext{.width = 2, .height = 1, .assets = s});
  ASSERT_TRUE(missing.ok() && missing->warning);
  EXPECT_EQ(missing->warning->code, "missing-field-asset");
  EXPECT_EQ(missing->warning->message, "Field asset `gone` is unavailable; using a zero field");
  EXPECT_EQ(missing->mask.data, (std::vector<std::uint8_t>{255, 255}));
}
clear_effect_field_caches();
}

TEST(EffectField, ProceduralShapesAndTheirCache) {
  const std::string radial =
      R"({"kind":"procedural","shape":{"kind":"radial","center_x":0.5,"center_y":0.5,"radius":0.5},"feather":)";
  // The depth semantic is a clamped distance ramp from the centre, with no feathering.
  const auto depth = resolve(R"({"semantic":"depth","source":)" + radial + "0.3}}", 5, 1);
  EXPECT_EQ(depth->mask.data, (std::vector<std::uint8_t>{204, 102, 0, 102, 204}));
  // Any other semantic is a feathered disc; feather 0 acts as 1 / the longer side.
  const auto disc = resolve(R"({"source":)" + radial + "0}}", 10, 5);
  EXPECT_EQ(disc->mask.data, resolve(R"({"source":)" + radial + "0.1}}", 10, 5)->mask.data);
  EXPECT_EQ(disc->mask.data[2 * 10 + 5], 255);
  EXPECT_EQ(disc->mask.data[0], 0);
  // Cached by the input and the size: the same bytes again, a new key for a new blur.
  const auto in = input(R"({"source":)" + radial + "0.2}}");
  const auto blurred = input(R"({"blurPx":1,"source":)" + radial + "0.2}}");
  EXPECT_EQ(effect_field_cache_key(in, 10, 5), effect_field_cache_key(in, 10, 5));
  EXPECT_NE(effect_field_cache_key(in, 10, 5), effect_field_cache_key(blurred, 10, 5));
  EXPECT_NE(effect_field_cache_key(in, 10, 5), effect_field_cache_key(in, 10, 6));
  EXPECT_FALSE(effect_field_cache_key(input(R"({"source":{"kind":"sourceAlpha"}})"), 10, 5));
  EXPECT_EQ(resolve_effect_field(in, {{}, 10, 5})->mask.data, resolve_effect_field(in, {{}, 10, 5})->mask.data);
  clear_effect_field_caches();
  // Linear: a ramp across the angle; rectangle: the box inside its edges.
  EXPECT_EQ(
      resolve(R"({"source":{"kind":"procedural","shape":{"kind":"linear","angle":0,"offset":0.5}}})", 4, 1)->mask.data,
      (std::vector<std::uint8_t>{32, 96, 159, 223}));
  const auto box = resolve(
      R"({"source":{"kind":"procedural","shape":{"kind":"rectangle","center_x":0.5,"center_y":0.5,"width":0.5,"height":1}}})",
      8, 1);
  EXPECT_EQ(box->mask.data[0], 0);
  EXPECT_EQ(box->mask.data[3], 255);
}

TEST(EffectField, DeclaredFieldsTakeTheirDefaultsOrFailByName) {
  const PlanFieldBinding caster{"casterField", FieldKind::Coverage, false};
  const std::vector<std::uint8_t> px{10, 10, 10, 255};
  auto fields = resolve_declared_effect_fields("long_shadow", json::parse("{}").value(), {&caster, 1}, {px, 1, 1});
  ASSERT_TRUE(fields.ok()) << fields.error();
  EXPECT_EQ(fields->find("casterField")->mask.data, (std::vector<std::uint8_t>{245})) << "inverted luminance";
  auto alpha = resolve_declared_effect_fields("layer_style", json::parse("{}").value(), {&caster, 1}, {px, 1, 1});
  EXPECT_EQ(alpha->find("casterField")->mask.data, (std::vector<std::uint8_t>{255}));
  const PlanFieldBinding optional{"regionField", FieldKind::Coverage, true};
  EXPECT_TRUE(
      resolve_declared_effect_fields("x", json::parse("{}").value(), {&optional, 1}, {px, 1, 1})->by_key.empty());
  EXPECT_EQ(resolve_declared_effect_fields("layer_style", json::parse(R"({"casterField":{"source":7}})").value(),
                                           {&caster, 1}, {px, 1, 1})
                .error()
                .substr(0, 45),
            "Invalid layer_style field input `casterField`");
}

}  // namespace
}  // namespace qv::effects
