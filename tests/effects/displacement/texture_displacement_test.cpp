#include "effects/displacement/texture_displacement.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../../image/fixtures.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

const std::string kDefaults =
    R"({"mapSource":"self","assetId":null,"displaceMode":"gradient","strength":5.0,"strengthUnit":"%","angle":0.0,)"
    R"("procScale":120.0,"procSeed":0,"formType":"curl","formRotation":0.0,"formShift":0.0,"liquidity":3.0,)"
    R"("flow":0.0,"flowDepth":1.0,"smoothing":0.0,"smoothingUnit":"%","boundary":"clamp","channel":"luminance",)"
    R"("glassRoughness":0.0,"glassDispersion":0.0,"glassSpecular":0.0,"glassFresnel":0.0,"glassAmbient":0.0,)"
    R"("glassLightAngle":0.0,"dropDensity":0.55,"fractureCrackWidth":0.08,"fractureSpread":0.7})";

TEST(TextureDisplacementParameters, Reads) {
  run_rows<TextureDisplacementParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      // Option texts are checked later, by the effect's option resolution, not here.
      reads(R"({"boundary":"mirror","MapSource":"asset","mapSource":"Self","strength":12,"assetId":null,)"
            R"("effectType":"liquid_flow"})",
            AllContexts,
            with(kDefaults, {{"mapSource", R"("Self")"}, {"strength", "12.0"}, {"boundary", R"("mirror")"}})),
      reads(R"({"mapSource":"asset","assetId":"tex-1","procSeed":41.5})", AllContexts,
            with(kDefaults, {{"mapSource", R"("asset")"}, {"assetId", R"("tex-1")"}, {"procSeed", "42"}})),
      reads(R"({"procSeed":-3})", AllContexts, kDefaults),
      reads(R"({"procSeed":5000000000})", AllContexts, with(kDefaults, {{"procSeed", "4294967295"}})),
      // 26 elements leave the fracture spread at its default.
      reads(R"(["drops","a","curl",1,"px",2,3,4,"soap",5,6,7,8,9,10,"px","wrap","alpha",11,12,13,14,15,16,17,18])",
            AllContexts,
            R"({"mapSource":"drops","assetId":"a","displaceMode":"curl","strength":1.0,"strengthUnit":"px",)"
            R"("angle":2.0,"procScale":3.0,"procSeed":4,"formType":"soap","formRotation":5.0,"formShift":6.0,)"
            R"("liquidity":7.0,"flow":8.0,"flowDepth":9.0,"smoothing":10.0,"smoothingUnit":"px","boundary":"wrap",)"
            R"("channel":"alpha","glassRoughness":11.0,"glassDispersion":12.0,"glassSpecular":13.0,)"
            R"("glassFresnel":14.0,"glassAmbient":15.0,"glassLightAngle":16.0,"dropDensity":17.0,)"
            R"("fractureCrackWidth":18.0,"fractureSpread":0.7})"),
      fails(R"({"procSeed":"7"})", FromTree, "expected numeric value"),
      fails(R"({"procSeed":null})", FromTree, "expected numeric value"),
      fails(R"({"channel":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"strength":"12"})", FromTree, R"(invalid type: string "12", expected f32)"),
      fails(R"({"strength":"12"})", FromText, R"(invalid type: string "12", expected f32 at line 1 column 16)"),
      fails(R"({"assetId":3})", FromTree, "invalid type: integer `3`, expected a string"),
      fails(R"(["self",null,"gradient",5,"%",0,120,0,"curl",0,0,3,0,1,0,"%","clamp","luminance",0,0,0,0,0,0,0,0,0,0])",
            FromValue, "invalid length 28, expected fewer elements in array"),
  });
}

TextureDisplacementParameters td(std::string_view text) {
  return std::move(texture_displacement_parameters_from_value(json::parse(text).value())).value();
}

// A 17 x 9 picture: colour varies per pixel, alpha is `alpha` everywhere.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    b[i * 4] = std::uint8_t(i * 37 + 11), b[i * 4 + 1] = std::uint8_t(i * 91 + 3), b[i * 4 + 2] = std::uint8_t(i * 13);
    b[i * 4 + 3] = alpha;
  }
  return b;
}

std::uint32_t word(const Bytes& b, std::uint32_t i) {
  return b[i * 4] | b[i * 4 + 1] << 8 | b[i * 4 + 2] << 16 | std::uint32_t(b[i * 4 + 3]) << 24;
}

Bytes render(const Bytes& in, std::uint32_t w, std::uint32_t h, std::string_view params,
             const std::optional<DisplacementSource>& map = std::nullopt) {
  auto out = texture_displacement_pixels(in, w, h, td(params), map);
  EXPECT_TRUE(out.ok()) << params << ": " << out.error();
  return out.ok() ? *out : Bytes{};
}

TEST(TextureDisplacementOptions, CheckTheFiveTextsInOrderAndExactly) {
  const struct {
    const char* params;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"mapSource":"drops","displaceMode":"curl","boundary":"wrap","channel":"alpha","formType":"soap"})", ""},
      {R"({"mapSource":"Self","displaceMode":"sideways"})", "Unknown texture displacement map source: Self"},
      {R"({"displaceMode":"sideways","boundary":"mirror"})", "Unknown texture displacement mode: sideways"},
      {R"({"boundary":"mirror","channel":"hue"})", "Unknown texture displacement boundary: mirror"},
      // The channel is checked even where the map does not read it.
      {R"({"mapSource":"procedural","channel":"Luminance"})", "Unknown texture displacement channel: Luminance"},
      {R"({"formType":"FBM"})", "Unknown texture displacement FORM type: FBM"},
  };
  for (const auto& c : cases) {
    auto o = resolve_texture_displacement_options(td(c.params));
    EXPECT_EQ(o.ok() ? std::string() : o.error(), c.error) << c.params;
    EXPECT_EQ(texture_displacement_resident(json::parse(c.params).value()), !*c.error) << c.params;
    if (*c.error) {
      auto run = texture_displacement_pixels(picture(2, 2, 255), 2, 2, td(c.params), std::nullopt);
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error(), c.error);
    }
  }
  EXPECT_FALSE(texture_displacement_resident(json::parse(R"({"channel":null})").value()));
  auto options = resolve_texture_displacement_options(td(R"({"mapSource":"fracture","formType":"ribbons"})"));
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->map_source, 4u);
  EXPECT_EQ(options->form_type, 3u);
}

TEST(TextureDisplacementOptions, ResolveAtTheRenderSize) {
  auto block = [](std::string_view text, std::uint32_t w, std::uint32_t h) {
    const auto p = td(text);
    return resolve_texture_displacement_params(p, resolve_texture_displacement_options(p).value(), w, h);
  };
  // Percent of the shorter side; the smoothing radius is rounded and held to 8.
  auto a = block(R"({"strength":5,"smoothing":3,"angle":90,"liquidity":20,"flow":-0.25,"flowDepth":2})", 200, 100);
  EXPECT_FLOAT_EQ(a.strength, 5.0f);
  EXPECT_EQ(a.smoothing, 3.0f);
  EXPECT_FLOAT_EQ(a.angle, 1.5707963f);
  EXPECT_EQ(a.liquidity_or_share, 12.0f);
  EXPECT_FLOAT_EQ(a.phase, 0.75f);
  EXPECT_NEAR(a.flow_x, 0.0f, 1e-6f);
  EXPECT_NEAR(a.flow_y, -2.0f, 1e-6f);
  EXPECT_EQ(a.glass, 0.0f);
  auto b = block(R"({"strength":7,"strengthUnit":"px","smoothing":40,"smoothingUnit":"px","procScale":0.2,)"
                 R"("glassAmbient":3,"glassLightAngle":180,"flowDepth":-1,"flow":2.5})",
                 50, 80);
  EXPECT_EQ(b.strength, 7.0f);
  EXPECT_EQ(b.smoothing, 8.0f);
  EXPECT_EQ(b.scale, 1.0f);
  EXPECT_EQ(b.ambient, 1.0f);
  EXPECT_EQ(b.glass, 1.0f);
  EXPECT_FLOAT_EQ(b.light_x, -1.0f);
  EXPECT_FLOAT_EQ(b.phase, 0.5f);
  EXPECT_EQ(b.flow_x, 0.0f);
  // Fracture and drops carry their own values in the FORM slots.
  auto f = block(R"({"mapSource":"fracture","fractureCrackWidth":0.9,"fractureSpread":-2,"liquidity":5})", 9, 9);
  EXPECT_FLOAT_EQ(f.form_or_crack, 0.45f);
  EXPECT_EQ(f.liquidity_or_share, 0.0f);
  auto d = block(R"({"mapSource":"drops","dropDensity":0.3,"formType":"soap"})", 9, 9);
  EXPECT_EQ(d.form_or_crack, 4.0f);
  EXPECT_FLOAT_EQ(d.liquidity_or_share, 0.3f);
  // No number is held to the low bound: the map's loops stay bounded.
  auto n = block(R"({"smoothing":1e39,"liquidity":-1e39})", 9, 9);
  EXPECT_EQ(n.smoothing, 8.0f);
  EXPECT_EQ(n.liquidity_or_share, 0.0f);
}

// These cases move by whole pixels or not at all, so both paths give exact bytes.
TEST(TextureDisplacementEffect, MovesByTheRule) {
  constexpr std::uint32_t w = 17, h = 9;
  const Bytes opaque = picture(w, h, 255);
  auto shifted = [&](const Bytes& in, int dx, int dy, int boundary) {
    Bytes out(in.size());
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        int sx = int(x) + dx, sy = int(y) + dy;
        std::uint32_t v = 0;
        if (boundary == 1) {
          v = word(in,
                   std::uint32_t((sy % int(h) + int(h)) % int(h)) * w + std::uint32_t((sx % int(w) + int(w)) % int(w)));
        } else if (boundary == 0 || (sx >= 0 && sy >= 0 && sx < int(w) && sy < int(h))) {
          v = word(in, std::uint32_t(std::clamp(sy, 0, int(h) - 1)) * w + std::uint32_t(std::clamp(sx, 0, int(w) - 1)));
        }
        for (int k = 0; k < 4; ++k) out[(y * w + x) * 4 + k] = std::uint8_t(v >> (8 * k));
      }
    return out;
  };
  // Strength 0 moves nothing in any mode, from any map.
  for (const char* map : {"self", "procedural", "form", "fracture", "drops", "asset"})
    for (const char* mode : {"scalar", "gradient", "curl"}) {
      const std::string p =
          std::string(R"({"strength":0,"mapSource":")") + map + R"(","displaceMode":")" + mode + "\"}";
      EXPECT_EQ(render(opaque, w, h, p), opaque) << p;
    }
  // An opaque alpha map is 1 everywhere: scalar mode moves by the strength along the angle.
  const std::string white = R"("channel":"alpha","displaceMode":"scalar","strengthUnit":"px","strength":2)";
  EXPECT_EQ(render(opaque, w, h, "{" + white + "}"), shifted(opaque, 2, 0, 0));
  EXPECT_EQ(render(opaque, w, h, "{" + white + R"(,"angle":90})"), shifted(opaque, 0, 2, 0));
  EXPECT_EQ(render(opaque, w, h, "{" + white + R"(,"boundary":"wrap"})"), shifted(opaque, 2, 0, 1));
  // (180 degrees would leave a sine of about -1e-7 and so lose the top row.)
  EXPECT_EQ(render(opaque, w, h,
                   R"({"channel":"alpha","displaceMode":"scalar","strengthUnit":"px","strength":-2,)"
                   R"("boundary":"transparent"})"),
            shifted(opaque, -2, 0, 2));
  // Alpha 128 moves by (128 / 255 - 0.5) x 2 x strength: one pixel at 255.
  const Bytes grey = picture(w, h, 128);
  EXPECT_EQ(render(grey, w, h, R"({"channel":"alpha","displaceMode":"scalar","strengthUnit":"px","strength":255})"),
            shifted(grey, 1, 0, 0));
  // Drops of density 0 are the flat map 0.5: nothing moves in scalar or gradient mode.
  for (const char* mode : {"scalar", "gradient"})
    EXPECT_EQ(
        render(opaque, w, h,
               std::string(R"({"mapSource":"drops","dropDensity":0,"strength":40,"displaceMode":")") + mode + "\"}"),
        opaque)
        << mode;
  // "asset" without an image is the self map.
  const char* moving = R"("displaceMode":"gradient","strength":30,"smoothing":1,"smoothingUnit":"px")";
  EXPECT_EQ(render(opaque, w, h, std::string("{\"mapSource\":\"asset\",\"assetId\":\"missing\",") + moving + "}"),
            render(opaque, w, h, std::string("{") + moving + "}"));
}

TEST(TextureDisplacementEffect, ReadsAnUploadedMapStretchedOverTheImage) {
  constexpr std::uint32_t w = 17, h = 9;
  const Bytes in = picture(w, h, 255);
  const std::string scalar = R"({"mapSource":"asset","assetId":"m","channel":"red","displaceMode":"scalar",)"
                             R"("strengthUnit":"px","strength":3)";
  // A 2 x 1 map from red 0 to red 255: m runs 0..1 across the image, so the offset runs -3..3
  // px; the centre column (m = 0.5) stays and the edges take the clamped border.
  const Bytes ramp{0, 0, 0, 255, 255, 0, 0, 255};
  const Bytes out = render(in, w, h, scalar + "}", DisplacementSource{&ramp, 2, 1});
  for (std::uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(word(out, y * w + 8), word(in, y * w + 8)) << y;
    EXPECT_EQ(word(out, y * w), word(in, y * w)) << y;
    EXPECT_EQ(word(out, y * w + 16), word(in, y * w + 16)) << y;
  }
  EXPECT_NE(out, in);
  // A map whose bytes do not match its size reads as 0.5 everywhere: nothing moves.
  const Bytes short_map(7, 255);
  EXPECT_EQ(render(in, w, h, scalar + "}", DisplacementSource{&short_map, 2, 1}), in);
  // The map source must say "asset" for the map to be read.
  EXPECT_EQ(
      render(in, w, h, R"({"channel":"red","displaceMode":"scalar","strength":0})", DisplacementSource{&ramp, 2, 1}),
      in);
}

TEST(TextureDisplacementEffect, GlassShadesAFlatMapAndSizesAreChecked) {
  // Strength 0 and a flat map: the normal faces the viewer, diffuse = 0.62 / |(1, 0, 0.62)|, so
  // with ambient 0.5 every channel is scaled by 0.5 + 0.5 x diffuse; alpha is kept.
  const Bytes in = picture(5, 3, 200);
  const Bytes out = render(in, 5, 3, R"({"strength":0,"glassAmbient":0.5})");
  const float shade = 0.5f + 0.5f * (0.62f / std::sqrt(1.0f + 0.62f * 0.62f));
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float want = i % 4 == 3 ? 200.0f : std::floor(float(in[i]) * shade + 0.5f);
    EXPECT_NEAR(out[i], want, 1.0f) << i;
  }
  // One pixel works in every mode; a wrong length and an empty frame as the entry says.
  const Bytes one{10, 20, 30, 40};
  EXPECT_EQ(render(one, 1, 1, R"({"displaceMode":"curl","strength":9,"strengthUnit":"px"})"), one);
  auto bad = texture_displacement_pixels(Bytes(15), 2, 2, td("{}"), std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "TextureDisplacement: image size mismatch (15 vs 16)");
  EXPECT_EQ(render(Bytes{}, 0, 4, "{}"), Bytes{});
}

// The dispatcher looks the named asset up and hands its decoded pixels over as the map.
TEST(TextureDisplacementEffect, TheDispatcherReadsTheMapAsset) {
  constexpr std::uint32_t w = 17, h = 9;
  const Bytes in = picture(w, h, 255);
  const Bytes ramp{0, 0, 0, 255, 255, 0, 0, 255};
  AssetStore store;
  auto meta = import_image_asset_bytes(store, qv::testing::png_bytes(2, 1, ramp), "ramp.png");
  ASSERT_TRUE(meta.ok()) << meta.error();
  auto dispatch = [&](const std::string& id) {
    const json::Value parameters =
        json::parse(R"({"effectType":"texture_displacement","mapSource":"asset","assetId":")" + id +
                    R"(","channel":"red","displaceMode":"scalar","strengthUnit":"px","strength":3})")
            .value();
    auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = "distortion",
                                                 .pixels = in,
                                                 .width = w,
                                                 .height = h,
                                                 .parameters = parameters,
                                                 .assets = &store,
                                                 .effect_id = "e"});
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? out->pixels : Bytes{};
  };
  const std::string params = R"({"mapSource":"asset","assetId":"m","channel":"red","displaceMode":"scalar",)"
                             R"("strengthUnit":"px","strength":3})";
  EXPECT_EQ(dispatch(meta->assetId), render(in, w, h, params, DisplacementSource{&ramp, 2, 1}));
  // An unknown asset leaves the self map: the red channel of the picture itself.
  EXPECT_EQ(dispatch("unknown"), render(in, w, h,
                                        R"({"channel":"red","displaceMode":"scalar",)"
                                        R"("strengthUnit":"px","strength":3})"));
}

}  // namespace
}  // namespace qv::effects
