// The matte, select, layer style and sonification effects through the dispatcher on both walks,
// and the matte's masked form, each against its rule run on the canvas in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../image/fixtures.hpp"
#include "effects/data_corruption/bit_plane.hpp"
#include "effects/effect_field.hpp"
#include "effects/glitch/sonification.hpp"
#include "effects/layer_style/layer_style.hpp"
#include "effects/select_mask/matte.hpp"
#include "effects/select_mask/select.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render/layer_blend.hpp"
#include "render/layer_mask.hpp"
#include "render/render_path.hpp"
#include "render_frames.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

using namespace testing;

constexpr std::uint32_t kW = 9, kH = 7;
constexpr const char* kPaint =
    R"({"mode":"fill","fillColor":"#181008","regions":[{"regionType":"polygon","points":[[0,0],[0.7,0],[0,0.9]]}]})";

template <class Record>
Record read_record(Result<Record, json::JsonError> (*reader)(const json::Value&), std::string_view text) {
  return reader(json::parse(text).value()).value();
}

std::string painted(const std::string& item) { return effect("paint", "select", kPaint) + "," + ordered(item, 1); }

class RenderEffects : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    gpu_residency_enabled().store(GetParam());
    fill_canvas(h, kW, kH, {200, 100, 51, 255});
    canvas = solid(kW * kH, {200, 100, 51, 255});
    // The first layer paints a dark triangle: edges to key and feather.
    base = effects::apply_select_effect(canvas, kW, kH, read_record(&effects::select_parameters_from_value, kPaint))
               .value();
  }
  void TearDown() override { gpu_residency_enabled().store(true); }

  Frame render(const std::string& items) { return decode(*h.call("render_effect_stack", render_args(items))); }
  // Renders and answers the path the last effect took ("gpuResident" or "cpu").
  std::pair<Frame, std::string> render_traced(const std::string& items) {
    Frame f = decode(*h.call("render_effect_stack", render_args(items, R"(,"benchmarkProbeId":"t")")));
    const auto probe = json::parse(h.call("take_render_path_diagnostics", R"({"probeId":"t"})")->text).value();
    return {std::move(f), *probe.find("effects")->as_array()->back().find("path")->as_string()};
  }
  std::string render_error(const std::string& items) {
    const auto a = h.call("render_effect_stack", render_args(items));
    return a->kind == Answer::Kind::Error ? a->text : "(rendered)";
  }
  void expect_near(const Frame& f, const Bytes& want, const std::string& what) {
    ASSERT_EQ(f.pixels.size(), want.size()) << what;
    int changed = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_LE(std::abs(int(f.pixels[i]) - int(want[i])), 1) << what << " byte " << i;
      changed += want[i] != base[i];
    }
    EXPECT_GT(changed, 0) << what << " leaves the canvas as it was";
  }

  // The path a layer that the resident walk can draw takes: without a device the walk is the CPU's.
  std::string resident_path() const { return GetParam() && gpu::shared_gpu_device().ok() ? "gpuResident" : "cpu"; }

  Harness h;
  Bytes canvas, base;
};

TEST_P(RenderEffects, MatteKeysAndFeathers) {
  for (const char* parameters : {
           R"({"effectType":"luma_key","threshold":0.3,"softness":0.2})",
           R"({"effectType":"luma_key","threshold":0.3,"feather":1.5,"featherUnit":"px","strength":0.9})",
           R"({"effectType":"color_key","keyColor":"#c86433","tolerance":0.1,"softness":0.2,"feather":30})",
           R"({"effectType":"color_key","keyColor":"#c86433","tolerance":0.1,"invert":true})",
       }) {
    const auto record = read_record(&effects::matte_parameters_from_value, parameters);
    expect_near(render(painted(effect("m", "matte", parameters))),
                effects::run_matte_effect(base, kW, kH, record).value(), parameters);
  }
  EXPECT_EQ(render_error(effect("m", "matte", R"({"threshold":"high"})")),
            R"(Invalid matte parameters: invalid type: string "high", expected f32)");
}

// With a mask the matte's result is mixed with the image below by the mask (drawn on the result:
// bit 0 inverted, read as luminance) in every channel, alpha included.
TEST_P(RenderEffects, MaskedMatteMixesItsResultWithTheBase) {
  const std::string parameters = R"({"effectType":"luma_key","threshold":0.3,"feather":1,"featherUnit":"px"})";
  const std::string mask =
      R"(,"mask":{"id":"mk","source":"image","interpretation":"luminance","invert":false,"children":[)" +
      bit_plane("k", "invert", 0) + "]}";
  const Bytes result =
      effects::run_matte_effect(base, kW, kH, read_record(&effects::matte_parameters_from_value, parameters)).value();
  const Bytes host = effects::run_bit_plane_effect(result, kW, kH, {"invert", 0}).value();
  Bytes m(kW * kH);
  for (std::size_t i = 0; i < m.size(); ++i) {
    const float luma = 0.2126f * host[i * 4] + 0.7152f * host[i * 4 + 1] + 0.0722f * host[i * 4 + 2];
    m[i] = std::uint8_t(std::min(luma * (host[i * 4 + 3] / 255.0f), 255.0f));
  }
  const Bytes want = composite_masked_matte(base, kW, kH, result, kW, kH, m).value();
  ASSERT_NE(want, result);
  expect_near(render(painted(effect("m", "matte", parameters, mask))), want, "masked matte");
}

// A mask group drawing a feathered luma matte on the layer's output, its alpha read inverted:
// the layer keeps its alpha where the matte keyed it out, and the edge between is soft. Read as
// luminance, the keyed picture masks the layer by its brightness. On the GPU nothing is read
// back between the mask's children and the composite.
TEST_P(RenderEffects, AFeatheredMatteInAMaskSoftensTheLayersEdge) {
  const std::string parameters = R"({"effectType":"luma_key","threshold":0.28,"feather":2,"featherUnit":"px"})";
  const Bytes layer = effects::run_bit_plane_effect(base, kW, kH, {"invert", 6}).value();
  const Bytes keyed =
      effects::run_matte_effect(layer, kW, kH, read_record(&effects::matte_parameters_from_value, parameters)).value();
  struct Case {
    const char* interpretation;
    bool invert;
  };
  for (const Case c : {Case{"alpha", true}, Case{"luminance", false}}) {
    const std::string what = std::string("feathered mask, ") + c.interpretation;
    const std::string mask = R"(,"mask":{"id":"mk","source":"image","interpretation":")" +
                             std::string(c.interpretation) + R"(","invert":)" + (c.invert ? "true" : "false") +
                             R"(,"children":[)" + effect("k", "matte", parameters) + "]}";
    Bytes m(kW * kH);
    for (std::size_t i = 0; i < m.size(); ++i) {
      const std::uint8_t* px = &keyed[i * 4];
      const float luma = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
      m[i] = c.invert ? std::uint8_t(255 - px[3]) : std::uint8_t(std::min(luma * (px[3] / 255.0f), 255.0f));
    }
    ASSERT_NE(std::count(m.begin(), m.end(), 0) + std::count(m.begin(), m.end(), 255), std::ptrdiff_t(m.size()))
        << what << ": the feather leaves values between";
    const Bytes want = composite_normal_bytes(base, apply_alpha_mask(layer, kW, kH, m).value(), 1);
    const Frame f = decode(*h.call("render_effect_stack",
                                   render_args(painted(bit_plane("b", "invert", 6, mask)), R"(,"benchmarkProbeId":"m")")));
    expect_near(f, want, what);
    const auto probe = json::parse(h.call("take_render_path_diagnostics", R"({"probeId":"m"})")->text).value();
    if (resident_path() == "gpuResident") EXPECT_EQ(probe.find("rgbaReadbacks")->as_u64(), 0u) << what;
  }
}

TEST_P(RenderEffects, SelectCutsOutAndShowsItsSelection) {
  for (
      const char* parameters : {
          R"({"mode":"cutout","feather":1,"regions":[{"regionType":"polygon","points":[[0,0],[0.5,0],[0.5,1]]}]})",
          R"({"mode":"fill","fillColor":"#00ff00","regions":[{"regionType":"wand","seedX":0,"seedY":0,"tolerance":20}]})",
          R"({"previewActive":true,"invert":true,"regions":[{"regionType":"wand","seedX":1,"seedY":1}]})",
      }) {
    const auto record = read_record(&effects::select_parameters_from_value, parameters);
    expect_near(render(painted(effect("s", "select", parameters))),
                effects::apply_select_effect(base, kW, kH, record).value(), parameters);
  }
}

// Over a cut-out triangle (transparent elsewhere) so the style has an outside to draw on, in
// the middle of a larger canvas: what each style draws stays clear of the border, where the two
// walks' blurs differ (the resident one clamps at the edge, the CPU one averages inside).
TEST_P(RenderEffects, LayerStyleDrawsAroundTheVisiblePart) {
  constexpr std::uint32_t w = 40, hgt = 32;
  fill_canvas(h, w, hgt, {200, 100, 51, 255});
  constexpr const char* kCut = R"({"regions":[{"regionType":"polygon","points":[[0.35,0.3],[0.65,0.35],[0.45,0.7]]}]})";
  base = effects::apply_select_effect(solid(w * hgt, {200, 100, 51, 255}), w, hgt,
                                      read_record(&effects::select_parameters_from_value, kCut))
             .value();
  for (
      const char* parameters : {
          R"({"effectType":"stroke","color":"#00ff00","strokeWidth":1,"strokeWidthUnit":"px"})",
          R"({"effectType":"stroke","strokeWidth":2,"strokeWidthUnit":"px","strokePosition":"center","opacity":0.5})",
          R"({"effectType":"stroke","color":"#ff00ff","strokeWidth":3,"strokeWidthUnit":"px","strokePosition":"inside"})",
          R"({"effectType":"outer_glow","color":"#ffff00","glowSpread":1,"glowSpreadUnit":"px","blurRadius":3,)"
          R"("blurRadiusUnit":"px"})",
          R"({"effectType":"outer_glow","color":"#80ff40","glowSpread":5,"blurRadius":5,"opacity":0.7})",
          R"({"effectType":"drop_shadow","offsetX":0.15,"offsetY":0.1,"blurRadius":1,"blurRadiusUnit":"px"})",
          R"({"effectType":"drop_shadow","offsetX":-0.1,"spread":2,"spreadUnit":"px","blurRadius":2,)"
          R"("blurRadiusUnit":"px","color":"#2040c0"})",
      }) {
    const json::Value value = json::parse(parameters).value();
    const auto want = effects::run_layer_style_effect(
        CpuEffectCall{.pixels = base, .width = w, .height = hgt, .render_scale = 1, .parameters = value},
        read_record(&effects::layer_style_parameters_from_value, parameters));
    const auto [frame, path] =
        render_traced(effect("cut", "select", kCut) + "," + ordered(effect("ls", "layer_style", parameters), 1));
    expect_near(frame, want.value().pixels, parameters);
    // The resident walk draws the style on the GPU, not through the CPU entry.
    EXPECT_EQ(path, resident_path()) << parameters;
  }
  EXPECT_EQ(render_error(effect("ls", "layer_style", R"({"effectType":"bevel"})")),
            "Unknown layer style sub-type: bevel");
}

// The drop shadow's caster is its field input: a procedural disc, or the alpha of an imported
// picture (its right half opaque), casts its own shadow, whatever the layer's own shape.
TEST_P(RenderEffects, AnEffectFieldDrivesTheShadow) {
  Bytes picture(kW * kH * 4, 255);
  for (std::size_t i = 0; i < kW * kH; ++i) picture[i * 4 + 3] = i % kW >= kW / 2 ? 255 : 0;
  const std::string asset =
      import_image_asset_bytes(h.app.state().get<AssetStore>(), qv::testing::png_bytes(kW, kH, picture), "c.png")
          .value()
          .assetId;
  constexpr const char* kCut = R"({"regions":[{"regionType":"polygon","points":[[0,0],[0.3,0],[0.3,0.3],[0,0.3]]}]})";
  base =
      effects::apply_select_effect(canvas, kW, kH, read_record(&effects::select_parameters_from_value, kCut)).value();
  for (const std::string caster : {
           std::string(R"({"source":{"kind":"procedural","shape":{"kind":"radial","center_x":0.4,"center_y":0.5,)"
                       R"("radius":0.3},"feather":0.2}})"),
           R"({"source":{"kind":"asset","assetId":")" + asset + R"(","channel":"alpha"},"blurPx":1})",
       }) {
    const std::string parameters =
        R"({"effectType":"drop_shadow","offsetX":-0.2,"blurRadius":0,"casterField":)" + caster + "}";
    const json::Value value = json::parse(parameters).value();
    const PlanFieldBinding binding{"casterField", FieldKind::Coverage, false};
    const auto fields = effects::resolve_declared_effect_fields(
        "layer_style", value, {&binding, 1},
        effects::FieldContext{.pixels = base, .width = kW, .height = kH, .assets = &h.app.state().get<AssetStore>()});
    ASSERT_TRUE(fields.ok()) << fields.error();
    CpuEffectCall call{.pixels = base, .width = kW, .height = kH, .render_scale = 1, .parameters = value};
    const auto record = read_record(&effects::layer_style_parameters_from_value, parameters);
    const Bytes plain = effects::run_layer_style_effect(call, record).value().pixels;
    call.fields = &*fields;
    const Bytes want = effects::run_layer_style_effect(call, record).value().pixels;
    ASSERT_NE(want, plain) << caster;
    const auto [frame, path] =
        render_traced(effect("cut", "select", kCut) + "," + ordered(effect("ls", "layer_style", parameters), 1));
    expect_near(frame, want, caster);
    EXPECT_EQ(path, resident_path());
  }
  EXPECT_EQ(render_error(effect("ls", "layer_style",
                                R"({"effectType":"drop_shadow","casterField":{"source":{"kind":"cloud"}}})"))
                .substr(0, 47),
            "Invalid layer_style field input `casterField`: ");
}

// The resident walk runs the rack on the layer's buffer; the CPU walk's entry runs the same rack
// through a round trip, so the two agree. A process the effect does not know is no GPU form:
// both walks answer the entry's text.
TEST_P(RenderEffects, SonificationRunsItsRackOnTheResidentWalk) {
  if (!gpu::shared_gpu_device().ok() && !find_on_path("ffmpeg")) GTEST_SKIP() << "neither a device nor ffmpeg";
  for (const char* parameters : {
           R"({"effectType":"echo","delay":3,"delayUnit":"px","decay":0.6})",
           R"({"effectType":"lowpass","frequency":2000,"frequencyUnit":"Hz","scanDirection":30})",
           R"({"effectType":"chorus","processingMode":"per_channel","scanDirection":-120})",
       }) {
    const auto want = effects::run_sonification_effect(
        base, kW, kH, read_record(&effects::sonification_parameters_from_value, parameters));
    const auto [frame, path] = render_traced(painted(effect("s", "sonification", parameters)));
    expect_near(frame, want.value(), parameters);
    EXPECT_EQ(path, resident_path()) << parameters;
  }
  EXPECT_EQ(render_error(painted(effect("s", "sonification", R"({"effectType":"Echo"})"))), "Unknown effect type: Echo");
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderEffects, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "resident" : "cpu_walk"; });

}  // namespace
}  // namespace qv
