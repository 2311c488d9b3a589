#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <limits>
#include <string>

#include "../image/fixtures.hpp"
#include "effects/effect_registry.hpp"
#include "effects/image_composite.hpp"
#include "image/color_convert.hpp"
#include "gpu/context.hpp"
#include "gpu/shared_context.hpp"
#include "json/text.hpp"
#include "render/layer_blend.hpp"
#include "render/probe_registry.hpp"
#include "render/render_input.hpp"
#include "render/render_path.hpp"
#include "render_context/cancellation.hpp"
#include "render_frames.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "state/effect_cache.hpp"
#include "state/image_state.hpp"
#include "state/last_render.hpp"
#include "state/registry.hpp"
#include "testing/process_memory.hpp"

namespace qv {
namespace {

using testing::bit_plane;
using testing::decode;
using testing::effect;
using testing::fill_canvas;
using testing::Frame;
using testing::Harness;
using testing::ordered;
using testing::render_args;
using testing::solid;

// A 4 x 3 sRGB canvas filled with one colour, rendered on the path the fixture picks.
class RenderCommands : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    gpu_residency_enabled().store(GetParam());
    fill_canvas(h, 4, 3, {200, 100, 51, 255});
  }
  void TearDown() override { gpu_residency_enabled().store(true); }

  Frame render(const std::string& args) { return decode(*h.call("render_effect_stack", args)); }
  std::string error(const std::string& command, const std::string& args) {
    auto a = h.call(command, args);
    EXPECT_EQ(a->kind, Answer::Kind::Error);
    return a->text;
  }

  Harness h;
};

TEST_P(RenderCommands, BitPlaneFrameHasTheHeaderAndThePixels) {
  const Frame f = render(render_args(bit_plane("e1", "invert", 0)));
  EXPECT_EQ(f.width, 4u);
  EXPECT_EQ(f.height, 3u);
  EXPECT_EQ(f.space, 0);
  EXPECT_EQ(f.delivery, 0);
  EXPECT_EQ(f.pixels, solid(12, {201, 101, 50, 255}));
  auto mirror = h.app.state().get<LastStackState>().read_stack_mirror();
  ASSERT_TRUE(mirror.ok() && *mirror);
  EXPECT_EQ(f.generation, (*mirror)->generation);
  auto last = h.app.state().get<LastRenderState>().read_last_render();
  ASSERT_TRUE(last.ok() && *last);
  EXPECT_EQ((*last)->pixels, f.pixels);

  // The empty stack is the blank canvas itself; a half scale halves the canvas (at least 1 px).
  EXPECT_EQ(render(render_args("")).pixels, solid(12, {200, 100, 51, 255}));
  const Frame half = render(R"({"items":[],"scale":0.3})");
  EXPECT_EQ(half.width, 1u);
  EXPECT_EQ(half.height, 1u);
}

TEST_P(RenderCommands, LayersCompositeWithBlendModesOpacityAndChannelOpacity) {
  // Over an opaque base every layer's result is opaque, so the GPU and CPU composites agree
  // within one step; the expectation is the blending arithmetic on the same pixels.
  const std::string stack = bit_plane("a", "invert", 7) + "," +
                            bit_plane("b", "slice", 6, R"(,"blendMode":"screen","opacity":0.5)") + "," +
                            bit_plane("c", "gray", 0, R"(,"channelOpacity":{"red":1,"green":0,"blue":1,"alpha":1})");
  const Frame f = render(render_args(stack));
  Rgba8 px{200, 100, 51, 255};
  const Rgba8 a{72, 228, 179, 255};  // invert bit 7
  px = a;
  Rgba8 sliced{255, 255, 0, 255};  // bit 6 of 72, 228, 179
  px = blend_pixel(px, sliced, "screen", 0.5f);
  Rgba8 gray{std::uint8_t(px[0] ^ (px[0] >> 1)), std::uint8_t(px[1] ^ (px[1] >> 1)), std::uint8_t(px[2] ^ (px[2] >> 1)),
             255};
  gray[1] = px[1];  // green gated to 0 keeps the layer below
  ASSERT_EQ(f.pixels.size(), 48u);
  for (std::size_t i = 0; i < 48; ++i) EXPECT_LE(std::abs(int(f.pixels[i]) - int(gray[i % 4])), 1) << i;
}

// Only the resident walk replaces within a millionth of full opacity; the CPU walk composites
// below 1, which shows over a half-transparent canvas: alpha 128 under 128 at 0.9999995 gives
// 0.502 + 0.502 x 0.498 = 0.752, byte 192. Bit 7 inverted over (100, 150, 200) is
// (228, 22, 72), which composites to (185, 65, 115).
TEST_P(RenderCommands, OpacityJustBelowOneReplacesOnlyOnTheResidentWalk) {
  const struct {
    Rgba8 canvas;
    int plane;
    Rgba8 cpu, resident;
  } cases[] = {
      {{200, 100, 51, 128}, 0, {201, 101, 50, 192}, {201, 101, 50, 128}},
      {{100, 150, 200, 128}, 7, {185, 65, 115, 192}, {228, 22, 72, 128}},
  };
  for (const auto& c : cases) {
    Harness half;
    fill_canvas(half, 2, 1, c.canvas);
    const Frame f = decode(
        *half.call("render_effect_stack", render_args(bit_plane("e", "invert", c.plane, R"(,"opacity":0.9999995)"))));
    ASSERT_EQ(f.pixels.size(), 8u);
    const Rgba8& want = GetParam() ? c.resident : c.cpu;
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(f.pixels[i], want[i % 4], 1) << "plane " << c.plane << " byte " << i;
  }
}

// Image layers follow the CPU rule on both walks: below full opacity they composite, even within
// a millionth of 1. Over the canvas (100, 150, 200, 128): a picture of alpha 200, then one whose
// left half is transparent and right half half-transparent, both at 0.9999995. Each layer's
// output is its picture over the image below, composited over that image once more.
TEST_P(RenderCommands, ImageLayersJustBelowFullOpacityCompositeOnBothWalks) {
  Harness half;
  fill_canvas(half, 4, 2, {100, 150, 200, 128});
  Bytes first(32), second(32);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t a[4] = {std::uint8_t(10 + 30 * i), std::uint8_t(220 - 20 * i), 40, 200};
    const std::uint8_t b[4] = {250, std::uint8_t(25 * i), 90, std::uint8_t(i % 4 < 2 ? 0 : 128)};
    std::copy(a, a + 4, first.begin() + std::ptrdiff_t(i * 4));
    std::copy(b, b + 4, second.begin() + std::ptrdiff_t(i * 4));
  }
  auto& assets = half.app.state().get<AssetStore>();
  const auto image_layer = [&](const char* id, const Bytes& picture, const char* opacity) {
    const std::string asset = import_image_asset_bytes(assets, qv::testing::png_bytes(4, 2, picture), std::string(id) + ".png")
                                  .value()
                                  .assetId;
    return effect(id, "image",
                  R"({"sourceKind":"image","assetId":")" + asset + R"(","assetWidth":4,"assetHeight":2})",
                  std::string(R"(,"opacity":)") + opacity);
  };
  const auto stack = [&](const char* opacity) {
    return render_args(image_layer("a", first, opacity) + "," + ordered(image_layer("b", second, opacity), 1));
  };
  Bytes want = solid(8, {100, 150, 200, 128});
  for (const Bytes* picture : {&first, &second}) {
    Bytes output = want;
    composite_same_size_over(output, *picture);
    want = composite_layer_cpu(want, 4, 2, std::move(output), 4, 2, 0.9999995f, std::nullopt, false, std::nullopt)
               .value()
               .pixels;
  }
  const Frame near_one = decode(*half.call("render_effect_stack", stack("0.9999995")));
  const Frame opaque = decode(*half.call("render_effect_stack", stack("1")));
  ASSERT_EQ(near_one.pixels.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_NEAR(near_one.pixels[i], want[i], 1) << i;
  // Where the second picture is transparent its output is the image below, which composites over
  // itself: alpha 0.89 becomes 0.99.
  EXPECT_NE(near_one.pixels, opaque.pixels);
  EXPECT_GT(near_one.pixels[3], opaque.pixels[3] + 20);
}

TEST_P(RenderCommands, RepeatedRequestHitsTheCache) {
  const std::string args = render_args(bit_plane("e1", "reverse", 0) + "," + bit_plane("e2", "clear", 3));
  const Frame first = render(args);
  const EffectCache& cache = h.app.state().get<EffectCache>();
  const auto hits_before = cache.hits();
  const Frame second = render(args);
  EXPECT_EQ(second.pixels, first.pixels);
  EXPECT_EQ(cache.hits(), hits_before + 2) << "both prefixes restored, on either walk";
}

TEST_P(RenderCommands, ParameterUpdatePatchesTheMirror) {
  const Frame first = render(render_args(bit_plane("e1", "invert", 0)));
  const std::string change =
      R"({"changes":[{"layerId":"e1","params":{"effectType":"bit_plane","bitPlaneMode":"invert","plane":1}}],)";
  const Frame patched = decode(
      *h.call("update_effect_params", change + R"("expectedGeneration":)" + std::to_string(first.generation) + "}"));
  EXPECT_EQ(patched.pixels, solid(12, {202, 102, 49, 255}));
  EXPECT_GT(patched.generation, first.generation);

  EXPECT_EQ(error("update_effect_params", change + R"("expectedGeneration":)" + std::to_string(first.generation) + "}"),
            "generation mismatch (expected " + std::to_string(first.generation) + ", mirror at " +
                std::to_string(patched.generation) +
                "); the stack mirror was rewritten since the caller's last render");

  // A quiet update reports the patch generation itself and emits no progress events.
  h.app.take_events();
  const Frame quiet = decode(*h.call("update_effect_params", change + R"("quiet":true,"expectedGeneration":)" +
                                                                 std::to_string(patched.generation) + "}"));
  auto mirror = h.app.state().get<LastStackState>().read_stack_mirror();
  EXPECT_EQ(quiet.generation, (*mirror)->generation);
  for (const auto& e : h.app.take_events()) EXPECT_NE(e.name, "quorvane:render-progress");
}

// A page whose canvas has no Display P3 asks for sRGB frames: the answer is converted as the
// backend converts any picture (the same bytes), the kept render and the patch mirror stay in P3.
TEST_P(RenderCommands, FramesComeInTheSpaceTheCallerShows) {
  auto size = h.app.state().get<ImageStateManager>().create_blank_canvas_image(4, 3, CanvasColorSpace::DisplayP3,
                                                                              Rgba8{234, 51, 35, 255});
  ASSERT_TRUE(size.ok()) << size.error();
  const std::string stack = bit_plane("e1", "invert", 0);
  const Frame p3 = render(render_args(stack));
  EXPECT_EQ(p3.space, 1);
  Bytes expected = p3.pixels;
  ASSERT_TRUE(image::convert_rgba_color_space(expected, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok());
  ASSERT_NE(expected, p3.pixels);
  // Pure sRGB red, as Display P3 bytes, reads as pure red again.
  Bytes red{234, 51, 35, 255};
  ASSERT_TRUE(image::convert_rgba_color_space(red, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok());
  EXPECT_EQ(red, (Bytes{255, 0, 0, 255}));

  const Frame shown = render(render_args(stack, R"(,"displayColorSpace":"srgb")"));
  EXPECT_EQ(shown.space, 0);
  EXPECT_EQ(shown.pixels, expected);
  auto last = h.app.state().get<LastRenderState>().read_last_render();
  ASSERT_TRUE(last.ok() && *last);
  EXPECT_EQ((*last)->pixels, p3.pixels);

  const std::string change =
      R"({"changes":[{"layerId":"e1","params":{"effectType":"bit_plane","bitPlaneMode":"invert","plane":0}}],)"
      R"("displayColorSpace":"srgb","expectedGeneration":)" +
      std::to_string(shown.generation) + "}";
  const Frame patched = decode(*h.call("update_effect_params", change));
  EXPECT_EQ(patched.space, 0);
  EXPECT_EQ(patched.pixels, expected);
  // Handed to the page, the frame is converted on its way into the memory file; the kept render
  // is not.
  h.app.takes_hand_over = true;
  const Frame handed_ack = render(render_args(stack, R"(,"displayColorSpace":"srgb","sharedFrameTransport":true)"));
  EXPECT_EQ(handed_ack.delivery, 2);
  ASSERT_EQ(h.app.handed_over().size(), 1u);
  const Frame handed = decode(Answer::raw(h.app.handed_over().back().bytes));
  EXPECT_EQ(handed.space, 0);
  EXPECT_EQ(handed.pixels, expected);
  last = h.app.state().get<LastRenderState>().read_last_render();
  ASSERT_TRUE(last.ok() && *last);
  EXPECT_EQ((*last)->pixels, p3.pixels);
  EXPECT_EQ(render(render_args(stack, R"(,"displayColorSpace":"display-p3")")).pixels, p3.pixels);
  EXPECT_NE(error("render_effect_stack", render_args(stack, R"(,"displayColorSpace":"rec2020")")), "");
}

TEST_P(RenderCommands, PatchErrors) {
  EXPECT_EQ(error("update_effect_params", R"({"changes":[{"layerId":"x","params":{}}],"expectedGeneration":0})"),
            "no rendered stack in mirror — full render required first");
  const Frame f = render(render_args(bit_plane("e1", "invert", 0)));
  const std::string gen = std::to_string(f.generation);
  EXPECT_EQ(error("update_effect_params", R"({"changes":[],"expectedGeneration":)" + gen + "}"),
            "empty parameter patch batch — nothing to patch");
  EXPECT_EQ(error("update_effect_params",
                  R"({"changes":[{"layerId":"e1","params":null,"composite":null}],"expectedGeneration":)" + gen + "}"),
            "empty layer patch");
  EXPECT_EQ(error("update_effect_params", R"({"changes":[["e1",{}]],"expectedGeneration":)" + gen + "}")
                .find("invalid args `changes`"),
            0u);
  EXPECT_EQ(error("update_effect_params",
                  R"({"changes":[{"layerId":"e1","params":{}}],"expectedScale":0.5,"expectedGeneration":)" + gen + "}"),
            "scale mismatch (expected 0.5, got 1); render quality changed since last full render");
  EXPECT_EQ(
      error("update_effect_params", R"({"changes":[{"layerId":"zz","params":{}}],"expectedGeneration":)" + gen + "}"),
      "layer id zz not found in mirror");
}

// A batch with an unknown layer changes nothing, not even the generation: the page's next patch
// against the frame it holds still goes through.
TEST_P(RenderCommands, ARefusedPatchLeavesTheMirrorAndItsGeneration) {
  const Frame first = render(render_args(bit_plane("e1", "invert", 0)));
  const std::string plane1 =
      R"({"layerId":"e1","params":{"effectType":"bit_plane","bitPlaneMode":"invert","plane":1}})";
  const std::string expected = R"("expectedGeneration":)" + std::to_string(first.generation) + "}";
  EXPECT_EQ(error("update_effect_params", R"({"changes":[)" + plane1 + R"(,{"layerId":"zz","params":{}}],)" + expected),
            "layer id zz not found in mirror");
  auto& stacks = h.app.state().get<LastStackState>();
  auto mirror = *stacks.read_stack_mirror();
  EXPECT_EQ(mirror->generation, first.generation);
  const auto& kept = std::get<document::EffectDescriptor>(mirror->stack[0]).parameters;
  EXPECT_EQ(kept.find("plane")->as_u64(), std::optional<std::uint64_t>(0));
  EXPECT_EQ((*h.app.state().get<LastRenderState>().read_last_render())->pixels, first.pixels);

  const Frame patched = decode(*h.call("update_effect_params", R"({"changes":[)" + plane1 + "]," + expected));
  EXPECT_EQ(patched.pixels, solid(12, {202, 102, 49, 255}));
  EXPECT_GT(patched.generation, first.generation);
}

TEST_P(RenderCommands, BadStacksFailAndLeaveTheLastRender) {
  const Frame good = render(render_args(bit_plane("e1", "invert", 0)));
  struct Case {
    std::string args, error;
  } cases[] = {
      {render_args(effect("e", "data_corruption", R"({"effectType":"bit_plane","plane":"x"})")),
       "Invalid bit plane parameters: expected numeric value"},
      {render_args(effect("e", "data_corruption", R"({"effectType":"channel_swap","intensity":"high"})")),
       "Invalid channel swap parameters: invalid type: string \"high\", expected f32"},
      {render_args(effect("e", "no_such_effect", "{}")), "Unknown effect type: no_such_effect"},
      {render_args(effect("e", "data_corruption", R"({"effectType":"nope"})")),
       "Unknown data_corruption sub-mode: nope"},
      {R"({"items":[],"scale":1e30})", "Render dimensions exceed maximum edge of 16384 px"},
      {R"({"items":[],"scale":-1})", "render scale must be a finite number above 0"},
      {R"({"items":[],"scale":0})", "render scale must be a finite number above 0"},
      {R"({"items":[],"scale":"x"})", ""},
  };
  for (const auto& c : cases) {
    const std::string text = error("render_effect_stack", c.args);
    if (c.error.empty())
      EXPECT_EQ(text.rfind("invalid args `scale`", 0), 0u) << text;
    else
      EXPECT_EQ(text, c.error) << c.args;
  }
  EXPECT_EQ(error("render_effect_stack", render_args(R"({"kind":"bogus","id":"b"})")).rfind("invalid args `items`", 0),
            0u);
  auto last = h.app.state().get<LastRenderState>().read_last_render();
  EXPECT_EQ((*last)->pixels, good.pixels);
  auto mirror = h.app.state().get<LastStackState>().read_stack_mirror();
  EXPECT_EQ((*mirror)->generation, good.generation);
}

// A known effect of every family answers its record's texts whether its arm exists or not: a
// wrong type fails with "Invalid <name> parameters: …", and where the arm does not exist yet,
// parameters that read give the not-built text.
TEST_P(RenderCommands, RecordsAnswerBeforeTheirArmsExist) {
  struct Case {
    const char* type;
    const char* member;  // the member the family names, or none
    const char* field;   // an f32 field of the record
    const char* name;    // the words of its parameter errors
    const char* built;   // the name of its not-built text, or none for an effect that renders
  } cases[] = {
      {"pixel_sort", nullptr, "thresholdLower", "pixel sort", "pixel_sort"},
      {"text", nullptr, "tracking", "text effect", "text"},
      {"reaction_diffusion", nullptr, "feedRate", "reaction diffusion", nullptr},
      {"matte", "luma_key", "tolerance", "matte", "matte"},
      {"layer_style", "outer_glow", "blurRadius", "layer style", "layer_style"},
      {"sonification", "echo", "inGain", "sonification", "sonification"},
      {"data_corruption", "glitch_blocks", "intensity", "glitch blocks", nullptr},
      {"distortion", "wave", "amplitude", "distortion", "distortion.wave"},
      {"texture", "risograph", "paperGrain", "risograph", "texture.risograph"},
      {"surface", "wax", "waxGlow", "wax", "surface.wax"},
      {"filter", "toon", "toonEdgeThreshold", "toon", "filter.toon"},
      {"filter", "sobel", "sigma", "filter", "filter"},
      {"generative", nullptr, "phase", "texture", "generative"},
  };
  for (const auto& c : cases) {
    const std::string member = c.member ? R"("effectType":")" + std::string(c.member) + "\"," : "";
    const std::string bad = "{" + member + "\"" + c.field + "\":\"x\"}";
    EXPECT_EQ(error("render_effect_stack", render_args(effect("e", c.type, bad))),
              "Invalid " + std::string(c.name) + " parameters: invalid type: string \"x\", expected f32")
        << c.type << " " << bad;
    // Once an effect's arm exists its good parameters render; until then they answer the
    // not-built text.
    if (!c.built) continue;
    const std::string good = "{" + member + "\"" + c.field + "\":0.5}";
    const auto row = effects::resolve_effect(c.type, json::parse(good).value());
    ASSERT_TRUE(row.ok()) << c.type;
    if ((*row)->cpu) continue;
    EXPECT_EQ(error("render_effect_stack", render_args(effect("e", c.type, good))),
              "effect " + std::string(c.built) + " is not available in this build yet")
        << c.type << " " << good;
  }
}

TEST_P(RenderCommands, ProbeIdsAreCheckedAndCollectedOnce) {
  EXPECT_EQ(error("render_effect_stack", render_args("", R"(,"benchmarkProbeId":"   ")")),
            "benchmark render-path probe id must be 1..=128 characters");
  EXPECT_EQ(error("render_effect_stack", render_args("", R"(,"benchmarkProbeId":")" + std::string(129, 'p') + "\"")),
            "benchmark render-path probe id must be 1..=128 characters");
  const std::string long_id(128, 'p');
  EXPECT_EQ(render(render_args("", R"(,"benchmarkProbeId":")" + long_id + "\"")).width, 4u);
  auto empty = h.call("take_render_path_diagnostics", R"({"probeId":")" + long_id + "\"}");
  ASSERT_EQ(empty->kind, Answer::Kind::Json) << empty->text;
  const std::string walker = GetParam() ? "gpuResident" : "cpu";
  EXPECT_EQ(empty->text, R"({"probeId":")" + long_id + R"(","walker":")" + walker +
                             R"(","effects":[],"cpuFallbacks":0,"cpuToGpuLayerTransitions":0,)"
                             R"("gpuToCpuIntermediateTransitions":0,"rgbaReadbacks":0,"tailReadbacks":0,)"
                             R"("recoverableWalkerFallbacks":0})");
  EXPECT_EQ(error("take_render_path_diagnostics", R"({"probeId":")" + long_id + "\"}"),
            "no completed render-path diagnostics for probe " + long_id);

  // A failed render leaves no pending probe behind.
  error("render_effect_stack", render_args(effect("e", "nope_effect", "{}"), R"(,"benchmarkProbeId":"again")"));
  EXPECT_EQ(render(render_args("", R"(,"benchmarkProbeId":"again")")).width, 4u);
  EXPECT_EQ(h.call("take_render_path_diagnostics", R"({"probeId":"again"})")->kind, Answer::Kind::Json);
}

// Every visited effect is listed in walk order with its path and residencies: the opened
// picture goes up for the first GPU effect, comes down for the CPU-only one and goes up again;
// the finished frame is read back once.
TEST_P(RenderCommands, ProbeRecordsThePathOfEveryEffect) {
  const std::string stack = bit_plane("a", "invert", 0) + "," + effect("b", "select", R"({"effectType":"select"})") +
                            "," + bit_plane("c", "invert", 1);
  render(render_args(stack, R"(,"benchmarkProbeId":"walk")"));
  auto answer = h.call("take_render_path_diagnostics", R"({"probeId":"walk"})");
  ASSERT_EQ(answer->kind, Answer::Kind::Json) << answer->text;
  auto v = json::parse(answer->text);
  ASSERT_TRUE(v.ok());
  const auto& effects = *v->find("effects")->as_array();
  ASSERT_EQ(effects.size(), 3u);
  std::vector<std::string> seen;
  for (const auto& e : effects)
    seen.push_back(*e.find("effectId")->as_string() + ":" + *e.find("effectType")->as_string() + ":" +
                   *e.find("path")->as_string() + ":" + *e.find("inputResidency")->as_string() + ">" +
                   *e.find("outputResidency")->as_string());
  const bool gpu = GetParam() && gpu::shared_gpu_device().ok();
  if (gpu) {
    EXPECT_EQ(seen, (std::vector<std::string>{"a:data_corruption:gpuResident:cpu>gpu", "b:select:cpu:gpu>cpu",
                                              "c:data_corruption:gpuResident:cpu>gpu"}));
    EXPECT_EQ(v->find("gpuToCpuIntermediateTransitions")->as_u64(), std::optional<std::uint64_t>(1));
    EXPECT_EQ(v->find("cpuToGpuLayerTransitions")->as_u64(), std::optional<std::uint64_t>(2));
    EXPECT_EQ(v->find("tailReadbacks")->as_u64(), std::optional<std::uint64_t>(1));
  } else {
    for (const auto& line : seen) EXPECT_NE(line.find(":cpu:cpu>cpu"), std::string::npos) << line;
    EXPECT_EQ(v->find("tailReadbacks")->as_u64(), std::optional<std::uint64_t>(0));
  }
}

// A levels + hue/saturation correction and a LUT look stay on the resident walk: the picture
// goes up once, neither effect comes down for its CPU entry, the frame is read back once. With
// curves the correction has no GPU form: it runs on the CPU before the picture goes up, and the
// frame still crosses over once each way.
TEST_P(RenderCommands, AColourChainGoesUpOnceAndComesBackOnce) {
  if (!GetParam() || !gpu::shared_gpu_device().ok()) GTEST_SKIP() << "the resident walk only";
  const struct {
    const char* curves;
    const char* correction_path;
    std::uint64_t fallbacks;
  } cases[] = {
      {"", "gpuResident", 0},
      {R"("curves":{"points":[{"x":0,"y":0},{"x":64,"y":50},{"x":192,"y":210},{"x":255,"y":255}]},)", "cpu", 1},
  };
  for (const auto& c : cases) {
    const std::string stack =
        effect("c", "image_correction",
               std::string(R"({"levels":{"inBlack":10,"inWhite":240,"gamma":1.2},)") + c.curves +
                   R"("hueSaturation":{"hue":20,"saturation":15}})") +
        "," + effect("l", "lut", R"({"preset":"fujiVelvia50"})");
    render(render_args(stack, R"(,"benchmarkProbeId":"colour")"));
    auto answer = h.call("take_render_path_diagnostics", R"({"probeId":"colour"})");
    ASSERT_EQ(answer->kind, Answer::Kind::Json) << answer->text;
    auto v = json::parse(answer->text);
    ASSERT_TRUE(v.ok());
    std::vector<std::string> seen;
    for (const auto& e : *v->find("effects")->as_array())
      seen.push_back(*e.find("effectId")->as_string() + ":" + *e.find("path")->as_string());
    EXPECT_EQ(seen, (std::vector<std::string>{std::string("c:") + c.correction_path, "l:gpuResident"})) << c.curves;
    EXPECT_EQ(v->find("cpuToGpuLayerTransitions")->as_u64(), std::optional<std::uint64_t>(1)) << c.curves;
    EXPECT_EQ(v->find("gpuToCpuIntermediateTransitions")->as_u64(), std::optional<std::uint64_t>(0)) << c.curves;
    EXPECT_EQ(v->find("cpuFallbacks")->as_u64(), std::optional<std::uint64_t>(c.fallbacks)) << c.curves;
    EXPECT_EQ(v->find("tailReadbacks")->as_u64(), std::optional<std::uint64_t>(1)) << c.curves;
  }
}

// Consecutive per-pixel layers share one pass on the resident walk, each written over the image
// of the one before: the frames are the CPU walk's with the cache off, and with it on, where every
// prefix the cache keeps (restored for the shorter stack) is still that prefix's own image. A
// half-opaque layer in the middle composites over the image below it.
TEST_P(RenderCommands, RunsOfPerPixelLayersRenderAsTheCpuWalkDoes) {
  fill_canvas(h, 20, 9, {200, 100, 51, 255});
  const char* modes[] = {"invert", "slice", "gray", "reverse", "clear"};
  auto stack = [&](int layers) {
    std::string items;
    for (int i = 0; i < layers; ++i)
      items +=
          (i ? "," : "") + bit_plane("l" + std::to_string(i), modes[i % 5], i % 8, i == 23 ? R"(,"opacity":0.5)" : "");
    return render_args(items);
  };
  auto on_cpu = [&](const std::string& args) {
    gpu_residency_enabled().store(false);
    const Bytes pixels = render(args).pixels;
    gpu_residency_enabled().store(GetParam());
    return pixels;
  };
  ASSERT_EQ(h.call("set_cache_enabled", R"({"enabled":false})")->kind, Answer::Kind::Json);
  const Bytes whole = on_cpu(stack(40)), prefix = on_cpu(stack(11));
  ASSERT_NE(whole, prefix);
  EXPECT_EQ(render(stack(40)).pixels, whole);
  ASSERT_EQ(h.call("set_cache_enabled", R"({"enabled":true})")->kind, Answer::Kind::Json);
  EXPECT_EQ(render(stack(40)).pixels, whole);
  EXPECT_EQ(render(stack(11)).pixels, prefix) << "a cached prefix";
  EXPECT_EQ(render(stack(40)).pixels, whole) << "from the cache";
}

// The same stack rendered again and again holds the process's memory: no pass leaves anything
// behind with the driver (lavapipe once kept half a megabyte a dispatch, 500 MB a render of this
// stack; a 20,000-layer stack of the same canvas grew without bound). The effect cache is off, so
// every render runs every layer. The first renders compile the pipelines and bring the
// allocator's arenas of the render threads to their high-water mark.
TEST_P(RenderCommands, RenderingTheSameStackAgainAndAgainHoldsTheProcessMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory grows by design";
#endif
  fill_canvas(h, 64, 64, {200, 100, 51, 255});
  ASSERT_EQ(h.call("set_cache_enabled", R"({"enabled":false})")->kind, Answer::Kind::Json);
  std::string items;
  for (int i = 0; i < 1000; ++i) items += (i ? "," : "") + bit_plane("l" + std::to_string(i), "invert", i % 8);
  const std::string args = render_args(items);
  const Bytes first = render(args).pixels;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(render(args).pixels, first) << "warm-up " << i;
  h.app.take_events();  // the stand-in keeps every event it was sent
  const std::int64_t before = testing::resident_bytes();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(render(args).pixels, first) << i;
    h.app.take_events();
  }
  EXPECT_LT(testing::resident_bytes() - before, std::int64_t(64) << 20);
}

// The colour effects through the whole render, on either walk: image correction (its kernel on
// the resident walk, curves included), a LUT look, a gradient map,
// colour replace (contiguous: CPU stages on either walk) and the vignette.
TEST_P(RenderCommands, ColourEffectsRender) {
  EXPECT_EQ(render(render_args(effect("c", "image_correction", R"({"exposure":{"exposure":1}})"))).pixels,
            solid(12, {255, 200, 102, 255}));
  EXPECT_EQ(
      render(render_args(effect("c", "image_correction", R"({"curves":{"points":[{"x":0,"y":255},{"x":255,"y":0}]}})")))
          .pixels,
      solid(12, {55, 155, 204, 255}));
  const Frame look = render(render_args(effect("l", "lut", R"({"preset":"kodakTriX400"})")));
  EXPECT_EQ(look.pixels.size(), 48u);
  EXPECT_TRUE(look.pixels[0] == look.pixels[1] && look.pixels[1] == look.pixels[2]) << "a monochrome look";
  EXPECT_EQ(error("render_effect_stack",
                  render_args(effect("l", "lut", R"({"preset":"custom","customPath":"/etc/passwd"})"))),
            "FILE_ACCESS_DENIED: the LUT file /etc/passwd was not chosen by the user");
  // (200, 100, 51) has luminance byte 118: red to blue there is (137, 0, 118).
  EXPECT_EQ(render(render_args(effect("g", "gradient_map",
                                      R"({"preset":"custom","colorSpace":"rgb","stops":[)"
                                      R"({"position":0,"color":"#ff0000","interp":"linear"},)"
                                      R"({"position":1,"color":"#0000ff"}]})")))
                .pixels,
            solid(12, {137, 0, 118, 255}));
  for (const char* contiguous : {"true", "false"})
    EXPECT_EQ(render(render_args(effect("r", "filter",
                                        std::string(R"({"effectType":"color_replace","hasSeed":true,"contiguous":)") +
                                            contiguous + R"(,"replaceColor":"#102030"})")))
                  .pixels,
              solid(12, {16, 32, 48, 255}))
        << contiguous;
  EXPECT_EQ(
      render(render_args(effect("v", "surface", R"({"effectType":"vignette","amount":1,"softness":0,"radius":0})")))
          .pixels,
      solid(12, {0, 0, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderCommands, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "GpuResident" : "Cpu"; });

// Asked for the shared transport, the whole frame goes to the calling page, as an inline answer
// would carry it, apart from an answer of the header alone with its slot: the page's own when it
// names one. A shell that cannot take it gets it inline, and frames not asked for that way stay
// inline.
TEST(RenderTransport, SharedFramesHandTheFrameOverBesideTheirHeaderAndSlot) {
  Harness h;
  fill_canvas(h, 4, 3, {200, 100, 51, 255});
  const std::string shared = R"(,"sharedFrameTransport":true)";
  const std::string stack = render_args(bit_plane("e1", "invert", 0), shared);

  const Frame refused = decode(*h.call("render_effect_stack", stack));
  EXPECT_EQ(refused.delivery, 0);
  EXPECT_EQ(refused.pixels, solid(12, {201, 101, 50, 255}));

  h.app.takes_hand_over = true;
  const Frame unasked = decode(*h.call("render_effect_stack", render_args(bit_plane("e1", "invert", 0))));
  EXPECT_EQ(unasked.delivery, 0);
  EXPECT_EQ(unasked.pixels, refused.pixels);
  EXPECT_TRUE(h.app.handed_over().empty());

  const Frame whole = decode(*h.call("render_effect_stack", stack));
  ASSERT_EQ(h.app.handed_over().size(), 1u);
  const auto first = h.app.handed_over().back();
  EXPECT_EQ(first.window, "main");
  const Frame handed = decode(Answer::raw(first.bytes));
  EXPECT_EQ(handed.delivery, 0);
  EXPECT_EQ(handed.pixels, refused.pixels);
  EXPECT_EQ(handed.generation, whole.generation);
  EXPECT_EQ(whole.delivery, 2);
  EXPECT_EQ(whole.pixels, Bytes{first.slot}) << "the answer is 19 bytes: the header and the slot";
  EXPECT_EQ(whole.width, 4u);
  EXPECT_EQ(whole.height, 3u);
  EXPECT_GT(whole.generation, unasked.generation);

  const std::string change =
      R"({"changes":[{"layerId":"e1","params":{"effectType":"bit_plane","bitPlaneMode":"invert","plane":1}}],)"
      R"("expectedGeneration":)" + std::to_string(whole.generation) + shared + R"(,"sharedFrameSlot":200})";
  const Frame patched = decode(*h.call("update_effect_params", change, "main"));
  ASSERT_EQ(h.app.handed_over().size(), 2u);
  const auto second = h.app.handed_over().back();
  EXPECT_EQ(decode(Answer::raw(second.bytes)).pixels, solid(12, {202, 102, 49, 255}));
  EXPECT_EQ(second.slot, 200);
  EXPECT_EQ(patched.delivery, 2);
  EXPECT_EQ(patched.pixels, Bytes{200});

  // A slot that is no byte is refused before anything renders.
  const auto bad = h.call("render_effect_stack", render_args(bit_plane("e1", "invert", 0), shared + R"(,"sharedFrameSlot":256)"));
  ASSERT_EQ(bad->kind, Answer::Kind::Error);
  EXPECT_NE(bad->text.find("sharedFrameSlot"), std::string::npos) << bad->text;
  EXPECT_EQ(h.app.handed_over().size(), 2u);
}

// The CPU walk and the resident walk give the same bytes for the same stack.
TEST(RenderPaths, CpuAndResidentFramesAreByteIdentical) {
  const std::string args =
      render_args(bit_plane("a", "reverse", 0) + "," + bit_plane("b", "invert", 2) + "," +
                  effect("s", "data_corruption",
                         R"({"effectType":"channel_swap","intensity":0.8,"bandSize":1,"bandSizeUnit":"px"})") +
                  "," + bit_plane("c", "clear", 4));
  Bytes frames[2];
  for (bool resident : {false, true}) {
    Harness h;
    gpu_residency_enabled().store(resident);
    fill_canvas(h, 5, 2, {17, 99, 230, 255});
    frames[resident] = decode(*h.call("render_effect_stack", args)).pixels;
  }
  gpu_residency_enabled().store(true);
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_EQ(frames[0].size(), 40u);
}

// While the set-up step still builds the GPU's pipelines a render takes the CPU walk rather than
// wait for compiles, and the resident walk again once the build is over, with the same bytes.
// Turning residency off still wins.
TEST(RenderPaths, WhilePipelinesAreBuildingRendersTakeTheCpuWalk) {
  const std::string stack = bit_plane("a", "reverse", 0) + "," + bit_plane("b", "invert", 2);
  Harness h;
  fill_canvas(h, 5, 2, {17, 99, 230, 255});
  auto render_on = [&](const std::string& id) {
    const Frame f =
        decode(*h.call("render_effect_stack", render_args(stack, R"(,"benchmarkProbeId":")" + id + R"(")")));
    auto answer = h.call("take_render_path_diagnostics", R"({"probeId":")" + id + R"("})");
    EXPECT_EQ(answer->kind, Answer::Kind::Json) << answer->text;
    auto v = json::parse(answer->text);
    return std::pair{v.ok() ? *v->find("walker")->as_string() : std::string("unread"), f.pixels};
  };
  const std::tuple<const char*, bool, bool, const char*> cases[] = {
      {"building", true, true, "cpu"},
      {"built", false, true, "gpuResident"},
      {"residency off", false, false, "cpu"},
      {"residency off while building", true, false, "cpu"}};
  std::optional<Bytes> first;
  for (const auto& [name, building, residency, walker] : cases) {
    gpu::mark_shared_pipelines_building(building);
    gpu_residency_enabled().store(residency);
    EXPECT_EQ(chosen_stack_walk(), std::string_view(walker) == "cpu" ? StackWalk::Cpu : StackWalk::Resident) << name;
    const auto [walked, pixels] = render_on(name);
    EXPECT_EQ(walked, walker) << name;
    if (!first) first = pixels;
    EXPECT_EQ(pixels, *first) << name;
  }
  gpu::mark_shared_pipelines_building(false);
  gpu_residency_enabled().store(true);
}

// A long render started on the runtime; its answer arrives on the future.
std::future<Answer> start_call(Harness& h, std::string command, const std::string& args) {
  Invocation inv;
  inv.command = std::move(command);
  inv.window_label = "main";
  inv.body.assign(args.begin(), args.end());
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  inv.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  EXPECT_TRUE(h.dispatcher.handle_invocation(std::move(inv)));
  return future;
}

std::string long_stack(bool export_render) {
  std::string items;
  for (int i = 0; i < 40; ++i) items += (i ? "," : "") + bit_plane("l" + std::to_string(i), "invert", i % 8);
  return render_args(items, export_render ? R"(,"exportRender":true)" : "");
}

TEST(RenderCancellation, CancelAndNewerRendersEndARunningRender) {
  gpu_residency_enabled().store(false);
  for (const char* how : {"cancel_render", "newer render", "newer render after export"}) {
    Harness h;
    fill_canvas(h, 2048, 2048, {1, 2, 3, 255});
    const bool export_render = std::string_view(how) == "newer render after export";
    auto running = start_call(h, "render_effect_stack", long_stack(export_render));
    ASSERT_TRUE(h.app.wait_for_event("quorvane:render-progress", std::chrono::seconds(10))) << how;
    if (std::string_view(how) == "cancel_render")
      ASSERT_EQ(h.call("cancel_render")->kind, Answer::Kind::Json);
    else
      EXPECT_EQ(h.call("render_effect_stack", render_args(""))->kind, Answer::Kind::Bytes) << how;
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready) << how;
    const Answer a = running.get();
    if (export_render) {
      EXPECT_EQ(a.kind, Answer::Kind::Bytes) << how << ": " << a.text;  // newer previews never end an export
    } else {
      ASSERT_EQ(a.kind, Answer::Kind::Error) << how;
      EXPECT_EQ(a.text.rfind("RENDER_CANCELLED:", 0), 0u) << how << ": " << a.text;
    }
  }
  gpu_residency_enabled().store(true);
}

// Renders `below` alone, then with `item` on top while a cancel is raised as that item starts
// (the walk reports its start after its own test before the item): the second answer, and
// whether the effect cache and the last render are as the first render left them.
struct CancelledAtItem {
  Answer answer;
  bool cache_kept = false;
  bool last_kept = false;
};
CancelledAtItem cancel_as_item_starts(Harness& h, const std::string& below, const std::string& item) {
  fill_canvas(h, 17, 9, {40, 90, 200, 255});
  const Frame before = decode(*h.call("render_effect_stack", render_args(below)));
  auto& cache = h.app.state().get<EffectCache>();
  const auto entries = cache.entry_count();
  h.app.on_event = [](const testing::SentEvent& e) {
    if (e.name == "quorvane:render-progress" && e.payload.find(R"("effectIndex":2)") != std::string::npos)
      cancel_all_renders();
  };
  CancelledAtItem out{*h.call("render_effect_stack", render_args(below + "," + item))};
  h.app.on_event = nullptr;
  out.cache_kept = cache.entry_count() == entries;
  auto last = h.app.state().get<LastRenderState>().read_last_render();
  out.last_kept = last.ok() && *last && (*last)->pixels == before.pixels;
  return out;
}

// A cancel that arrives as a long lane starts stops it at its next batch boundary on the device
// (before its first step on the CPU): the render answers the lane's words and leaves the last
// render and the effect cache as the render before it left them.
TEST(RenderCancellation, ALongLaneEndsPartwayAndStoresNothing) {
  const bool device = gpu::shared_gpu_device().ok();
  const struct {
    const char* type;
    const char* parameters;
    const char* on_device;
    const char* on_cpu;
  } lanes[] = {
      {"data_corruption", R"({"effectType":"data_mosh","motionAmount":3,"moshIterations":200})",
       "data_mosh cancelled at step 8", "data_mosh cancelled before field build"},
      {"distortion", R"({"effectType":"block_mosh","amount":2,"iterations":200})", "block_mosh cancelled at step 32",
       "block_mosh cancelled before field build"},
      {"data_corruption", R"({"effectType":"recursive_feedback","feedbackIterations":20,"feedbackZoom":0.9})",
       "recursive_feedback cancelled at step 8", "recursive_feedback cancelled before dispatch"},
      // No GPU lane of its own: both walks run its CPU entry.
      {"reaction_diffusion", R"({"iterations":400})", "reaction_diffusion cancelled", "reaction_diffusion cancelled"},
  };
  for (const auto& lane : lanes) {
    Harness h;
    const auto c = cancel_as_item_starts(h, bit_plane("a", "invert", 0), effect("m", lane.type, lane.parameters));
    ASSERT_EQ(c.answer.kind, Answer::Kind::Error) << lane.parameters;
    EXPECT_EQ(c.answer.text, std::string("RENDER_CANCELLED:") + (device ? lane.on_device : lane.on_cpu));
    EXPECT_TRUE(c.cache_kept) << lane.parameters;
    EXPECT_TRUE(c.last_kept) << lane.parameters;
  }
}

// A cancel that arrives while an effect runs (FFT EQ hands back its input on the CPU) ends the
// walk after it on both walks: the effect's output is neither cached nor shown.
TEST(RenderCancellation, AnEffectCutShortIsNotKept) {
  for (bool resident : {false, true}) {
    Harness h;
    gpu_residency_enabled().store(resident);
    const auto c = cancel_as_item_starts(h, bit_plane("a", "invert", 0),
                                         effect("q", "fft_eq", R"({"preset":"phase_mosh","phaseSeed":3})"));
    ASSERT_EQ(c.answer.kind, Answer::Kind::Error) << resident;
    EXPECT_EQ(c.answer.text, "RENDER_CANCELLED:render aborted before effect 2") << resident;
    EXPECT_TRUE(c.cache_kept) << resident;
    EXPECT_TRUE(c.last_kept) << resident;
  }
  gpu_residency_enabled().store(true);
}

TEST(RenderPaths, NonFiniteScalesAreRefusedBeforeTheWalk) {
  Harness h;
  fill_canvas(h, 2, 2, {1, 2, 3, 4});
  auto& state = h.app.state();
  for (float scale : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto in = prepare_stack_render_input({}, state.get<ImageStateManager>(), state.get<EffectCache>(), scale, 0);
    ASSERT_FALSE(in.ok());
    EXPECT_EQ(in.error(), "render scale must be a finite number above 0");
  }
}

TEST(RenderPaths, NoImageLoadedAndTheTransparentCanvas) {
  Harness h;
  EXPECT_EQ(h.call("render_effect_stack", render_args(""))->text, "No image loaded");
  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":2,"height":2})")->kind, Answer::Kind::Json);
  const Frame f = decode(*h.call("render_effect_stack", render_args(bit_plane("e", "invert", 3))));
  EXPECT_EQ(f.space, 1);  // Display P3 by default
  EXPECT_EQ(f.pixels, solid(4, {8, 8, 8, 0}));
}

}  // namespace
}  // namespace qv
