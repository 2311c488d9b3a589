// Groups and portals through the dispatcher on both walks, with the expected pixels computed
// here from the blend arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "effects/data_corruption/bit_plane.hpp"
#include "json/text.hpp"
#include "render/layer_blend.hpp"
#include "render/render_path.hpp"
#include "render/stack_checks.hpp"
#include "render_frames.hpp"
#include "state/effect_cache.hpp"
#include "state/last_render.hpp"

namespace qv {
namespace {

using namespace testing;

// Renders small layer stacks through the command dispatcher and compares the frames with pixels
// worked out here from the bit plane layer and blend_pixel. The helpers write groups, portals and
// masks as JSON text, and the fixture sets the GPU residency flag and fills a canvas with one
// colour. Because the canvas is uniform and the bit plane layers treat every pixel alike, one
// expected pixel stands for a whole frame. The mask, histogram and failure cases also read state
// that a render leaves behind, so there the order of the calls matters.
constexpr Rgba8 kRenderStructureCanvas{200, 100, 51, 255};

std::string group(std::string_view id, int order, const std::string& children, std::string_view fields = "") {
  // The fields go in after the null blendMode and opacity, so a field such as "opacity":0.75
  // appears as a second key in the same object. The expected pixels hold only while the later key
  // wins. A non-empty `fields` has to begin with its own comma.
  return R"({"kind":"group","id":")" + std::string(id) + R"(","name":"","enabled":true,"order":)" +
         std::to_string(order) + R"(,"blendMode":null,"opacity":null)" + std::string(fields) + R"(,"children":[)" +
         children + "]}";
}

// An input and an output belong together when they carry the same `pair`; `id` only names the
// item, as in the error texts. The blend and opacity are written for both roles.
std::string portal(std::string_view id, std::string_view role, std::string_view pair, int order,
                   std::string_view blend = "normal", float opacity = 1) {
  return R"({"kind":"portal","id":")" + std::string(id) + R"(","role":")" + std::string(role) + R"(","pairId":")" +
         std::string(pair) + R"(","name":"","enabled":true,"order":)" + std::to_string(order) +
         R"(,"colorId":"","blendMode":")" + std::string(blend) + R"(","opacity":)" + std::to_string(opacity) + "}";
}

// One pixel through the bit plane layer itself (the tests check the walks, not the effect).
Rgba8 render_structure_plane_op(Rgba8 px, const std::string& mode, std::uint32_t plane) {
  // Runs the effect on a 1 x 1 image made of the pixel's four bytes, so expected values come from
  // the same operation that the stack's layers apply.
  auto out = effects::run_bit_plane_effect(Bytes(px.begin(), px.end()), 1, 1, {mode, plane});
  EXPECT_TRUE(out.ok()) << out.error();
  return {(*out)[0], (*out)[1], (*out)[2], (*out)[3]};
}
// Bits count from the lowest: inverting bit 7 turns red 200 into 200 - 128 = 72, and inverting it
// again gives 200 back. Alpha stays as it was, which the mask and self-contained cases depend on.
Rgba8 flip(Rgba8 px, std::uint32_t bit) { return render_structure_plane_op(px, "invert", bit); }
Rgba8 clear(Rgba8 px, std::uint32_t bit) { return render_structure_plane_op(px, "clear", bit); }
Rgba8 gray(Rgba8 px) { return render_structure_plane_op(px, "gray", 0); }

// Three groups deep, siblings listed out of order; `g3_fields` overrides the innermost group's.
std::string nested_stack(std::string_view inner_op = "invert") {
  // The innermost group sits above the gray layer c, which has order 0, so d works on c's output
  // and the group's result is then mixed over that output at 0.75.
  const std::string g3 = group("g3", 1, bit_plane("d", inner_op, 1), R"(,"opacity":0.75)");
  const std::string g2 = group("g2", 1, g3 + "," + bit_plane("c", "gray", 0), R"(,"blendMode":"multiply")");
  // This group and g2 both stand in the text before the order 0 sibling they build on. A walk that
  // followed the text instead of `order` would start from the wrong image.
  const std::string g1 =
      group("g1", 1, ordered(g2, 1) + "," + bit_plane("b", "invert", 0), R"(,"blendMode":"screen","opacity":0.5)");
  return g1 + "," + bit_plane("a", "invert", 7);
}

// Works from the inside out. The first line follows the image down into the groups, each layer
// taking the output of the one below: a is (72, 228, 179) and b is (73, 229, 178). The blends then
// climb back, and each group's backdrop is the image that entered it: c for g3, b for g2 and a for
// g1.
Rgba8 nested_expected() {
  const Rgba8 a = flip(kRenderStructureCanvas, 7), b = flip(a, 0), c = gray(b), d = flip(c, 1);
  const Rgba8 g3 = blend_pixel(c, d, "normal", 0.75f);
  const Rgba8 g2 = blend_pixel(b, g3, "multiply", 1);
  return blend_pixel(a, g2, "screen", 0.5f);
}

// The parameter is the value of the residency flag, so each test body runs once per walk against
// the same expected pixels. Every run gets its own Harness, and with it an empty cache and no last
// render.
class RenderStructure : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    gpu_residency_enabled().store(GetParam());
    fill_canvas(h, 4, 3, kRenderStructureCanvas);
  }
  // The flag lives outside the fixture and would carry over into later tests, so it is put back to
  // true.
  void TearDown() override { gpu_residency_enabled().store(true); }

  Frame render(const std::string& items) { return decode(*h.call("render_effect_stack", render_args(items))); }
  void expect_solid(const Frame& f, Rgba8 px, const std::string& what) {
    // The canvas is 4 x 3 with four bytes per pixel, hence 48. A wrong size stops the check here,
    // before the loop indexes the pixels.
    ASSERT_EQ(f.pixels.size(), 48u) << what;
    // One step of difference per byte is allowed, since the two walks may round a blend
    // differently.
    for (std::size_t i = 0; i < 48; ++i)
      EXPECT_LE(std::abs(int(f.pixels[i]) - int(px[i % 4])), 1) << what << " byte " << i << ": " << int(f.pixels[i]);
  }

  Harness h;
};

TEST_P(RenderStructure, NestedGroupsBlendTheirChildrenOntoTheImageBelow) {
  expect_solid(render(nested_stack()), nested_expected(), "nested groups");
  // The top level is walked by `order` too: [order 1: invert bit 7, order 0: reverse the bits].
  const Rgba8 reversed = render_structure_plane_op(kRenderStructureCanvas, "reverse", 0);
  // Makes sure the two orders can be told apart. For red, reversing first gives 200 -> 19 -> 147,
  // while inverting first gives 200 -> 72 -> 18. With equal results the next check would pass in
  // either order.
  ASSERT_NE(flip(reversed, 7), render_structure_plane_op(flip(kRenderStructureCanvas, 7), "reverse", 0));
  expect_solid(render(ordered(bit_plane("x", "invert", 7), 1) + "," + bit_plane("y", "reverse", 0)), flip(reversed, 7),
               "top-level order");

  // Rendered again, every prefix comes from the cache; a change inside the innermost group
  // reaches the frame.
  const EffectCache& cache = h.app.state().get<EffectCache>();
  // The counter is copied before the second render because `cache` is a live reference; only
  // growth from here on shows that the repeated stack used stored prefixes.
  const auto hits = cache.hits();
  expect_solid(render(nested_stack()), nested_expected(), "cached");
  EXPECT_GT(cache.hits(), hits);
  // The same chain as nested_expected, except that d clears bit 1 where it inverted it before. The
  // blends above it are unchanged.
  const Rgba8 a = flip(kRenderStructureCanvas, 7), b = flip(a, 0), c = gray(b), d = clear(c, 1);
  const Rgba8 changed =
      blend_pixel(a, blend_pixel(b, blend_pixel(c, d, "normal", 0.75f), "multiply", 1), "screen", 0.5f);
  // Only the mode of the deepest layer differs from the stack that is already cached, so a cache
  // key that left out a nested group's children would bring back the old frame.
  expect_solid(render(nested_stack("clear")), changed, "changed inner layer");
}

TEST_P(RenderStructure, SelfContainedGroupsStartTransparentAndCompositeOver) {
  // Inverting bit 7 of a transparent canvas gives transparent pixels: composited over, the
  // image below shows. The same children in an ordinary group work on the image below.
  const std::string child = bit_plane("c", "invert", 7);
  // The child sees (0, 0, 0, 0) and leaves its alpha at 0, so compositing the group changes
  // nothing and layer a's result remains.
  expect_solid(render(bit_plane("a", "invert", 7) + "," + group("g", 1, child, R"(,"selfContained":true)")),
               flip(kRenderStructureCanvas, 7), "self-contained");
  // Without selfContained the child receives a's output, and the second inversion of bit 7 undoes
  // the first: red goes 200 -> 72 -> 200.
  expect_solid(render(bit_plane("a", "invert", 7) + "," + group("g", 1, child)), kRenderStructureCanvas,
               "ordinary group");
  expect_solid(render(bit_plane("a", "invert", 7) + "," +
                      group("g", 1, child, R"(,"selfContained":true,"resolutionSource":"canvas")")),
               flip(kRenderStructureCanvas, 7), "self-contained at canvas size");
  // Shown as its own output (a group's source for outpainting), nothing below shows through:
  // children that leave the transparent start alone give a transparent frame.
  expect_solid(render(bit_plane("a", "invert", 7) + "," +
                      group("local", 1, group("g", 0, child, R"(,"selfContained":true)"),
                            R"(,"selfContained":true,"resolutionSource":"canvas","renderLocalOutput":true)")),
               {0, 0, 0, 0}, "own output");
}

TEST_P(RenderStructure, PortalsShowALowerPartOfTheStack) {
  // In this test a is (72, 228, 179). Clearing bit 6 gives (8, 164, 179), because blue has that
  // bit clear already, and a at half opacity over it gives (40, 196, 179).
  const Rgba8 a = flip(kRenderStructureCanvas, 7);
  // The output shows what reached the input, over what lies below the output.
  expect_solid(render(bit_plane("a", "invert", 7) + "," + portal("in", "input", "p", 1) + "," +
                      ordered(bit_plane("b", "clear", 6), 2) + "," + portal("out", "output", "p", 3, "normal", 0.5f)),
               blend_pixel(clear(a, 6), a, "normal", 0.5f), "portal");
  // An input inside a group is seen by an output after the group, also when the frame is
  // rendered again from the cache.
  const std::string grouped =
      bit_plane("a", "invert", 7) + "," +
      group("g", 1, portal("in", "input", "p", 0) + "," + ordered(bit_plane("c", "invert", 0), 1)) + "," +
      portal("out", "output", "p", 2, "screen");
  // The input is the first item in its group, so it captures a before c inverts bit 0. The second
  // pass may take the group from the cache, and the captured image must still reach the output
  // that follows it.
  for (const char* pass : {"first", "again"})
    expect_solid(render(grouped), blend_pixel(flip(a, 0), a, "screen", 1),
                 std::string("portal out of a group ") + pass);
  // Without an input the output is transparent: the image below stays.
  expect_solid(render(bit_plane("a", "invert", 7) + "," + portal("out", "output", "nobody", 1)), a, "no input");
}

TEST_P(RenderStructure, BadStructuresFailAndLeaveTheLastRender) {
  // A good render comes first so that there is a last frame and a stack generation for the failing
  // calls to leave alone.
  const Frame good = render(nested_stack());
  std::string deep = bit_plane("leaf", "invert", 0);
  // The `<=` makes one group more than kMaxStackDepth, the smallest nesting that must be refused.
  // The item loop below passes kMaxStackItems by one in the same way.
  for (std::size_t i = 0; i <= kMaxStackDepth; ++i) deep = group("g" + std::to_string(i), 0, deep);
  std::string many;
  for (std::size_t i = 0; i <= kMaxStackItems; ++i) many += (i ? "," : "") + portal("p", "input", "x", 0);
  // Both portal cases put the output ahead of its input, once side by side and once with the
  // output inside a group, so the check has to follow the order of the walk across nesting levels.
  // The opacities of 1e300 and -1e300 are valid JSON numbers but lie outside the range of a float.
  struct Case {
    std::string items, error;
  } cases[] = {
      {portal("out", "output", "p", 0) + "," + portal("in", "input", "p", 1),
       "portal out would show itself: the input in of its pair p comes after it"},
      {group("g", 0, portal("out", "output", "p", 0)) + "," + portal("in", "input", "p", 1),
       "portal out would show itself: the input in of its pair p comes after it"},
      {deep, "layer stack nesting exceeds the limit of 32 levels of groups and masks"},
      {many, "layer stack holds more than 100000 items"},
      {bit_plane("a", "invert", 0, R"(,"opacity":1e300)"), "layer a has an opacity that is not a finite number"},
      {group("g", 0, bit_plane("a", "invert", 0), R"(,"opacity":-1e300)"),
       "layer g has an opacity that is not a finite number"},
  };
  for (const auto& c : cases) {
    const auto a = h.call("render_effect_stack", render_args(c.items));
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.error;
    EXPECT_EQ(a->text, c.error);
  }
  // Compared after all the failures, so a single refused stack that replaced the stored frame or
  // advanced the mirror's generation would show up here.
  EXPECT_EQ((*h.app.state().get<LastRenderState>().read_last_render())->pixels, good.pixels);
  EXPECT_EQ((*h.app.state().get<LastStackState>().read_stack_mirror())->generation, good.generation);
}

// Gives a fragment with a leading comma, ready to pass as the extra text of a layer or the fields
// of a group.
std::string mask(std::string_view source, std::string_view interpretation, bool invert, const std::string& children) {
  return R"(,"mask":{"id":"mk","source":")" + std::string(source) + R"(","interpretation":")" +
         std::string(interpretation) + R"(","invert":)" + (invert ? "true" : "false") + R"(,"children":[)" + children +
         "]}";
}

// Setting alpha equals multiplying it only because the layers here are opaque: 255 x m / 255 = m.
// A canvas with partial alpha would need the product.
Rgba8 with_alpha(Rgba8 px, std::uint8_t a) { return {px[0], px[1], px[2], a}; }

TEST_P(RenderStructure, MaskGroupsMultiplyTheLayersAlpha) {
  // base is (72, 228, 179) and layer is (8, 164, 243). They differ in every colour channel, so a
  // fully shown layer and a fully hidden one cannot be confused.
  const Rgba8 base = flip(kRenderStructureCanvas, 7), layer = flip(base, 6);
  // Drawn on the layer's own output: bit 0 inverted, then read as luminance.
  const Rgba8 host = flip(layer, 0);
  // The cast drops the fraction, 137.39 -> 137, and the inverted case uses 255 - 137 = 118.
  const auto luma = std::uint8_t(0.2126f * host[0] + 0.7152f * host[1] + 0.0722f * host[2]);
  const auto over = [&](std::uint8_t m) { return blend_pixel(base, with_alpha(layer, m), "normal", 1); };
  // An opaque image has alpha 255, so its mask shows the whole layer, or none of it when inverted.
  // The transparent start stays at 0 for its child and reads as 0 in both interpretations, which
  // hides the layer, or shows it in full when inverted.
  struct Case {
    std::string source, interpretation;
    bool invert;
    Rgba8 expected;
  } cases[] = {
      {"image", "luminance", false, over(luma)}, {"image", "luminance", true, over(std::uint8_t(255 - luma))},
      {"image", "alpha", false, layer},          {"image", "alpha", true, base},
      {"transparent", "alpha", false, base},     {"transparent", "luminance", true, layer},
  };
  for (const auto& c : cases) {
    const std::string items =
        bit_plane("a", "invert", 7) + "," +
        ordered(bit_plane("m", "invert", 6, mask(c.source, c.interpretation, c.invert, bit_plane("k", "invert", 0))),
                1);
    expect_solid(render(items), c.expected, c.source + " " + c.interpretation + (c.invert ? " inverted" : ""));
  }
  // A group's mask works the same; a mask whose children are all disabled masks nothing.
  expect_solid(
      render(bit_plane("a", "invert", 7) + "," +
             group("g", 1, bit_plane("m", "invert", 6), mask("image", "alpha", true, bit_plane("k", "invert", 0)))),
      base, "group mask");
  // Were the disabled child merely skipped, the mask would read the opaque image's alpha inverted,
  // which is 0, and hide the layer. The expected pixel is the full layer, so a mask with no
  // enabled child counts as no mask.
  std::string off = bit_plane("k", "invert", 0);
  off.replace(off.find(R"("enabled":true)"), 14, R"("enabled":false)");
  expect_solid(render(bit_plane("a", "invert", 7) + "," +
                      ordered(bit_plane("m", "invert", 6, mask("image", "alpha", true, off)), 1)),
               layer, "disabled children");
}

TEST_P(RenderStructure, LayerMaskBytesFollowTheLastRender) {
  const auto mask_bytes = [&](std::string_view id) {
    const auto a = h.call("get_layer_mask_bytes", R"({"layerId":")" + std::string(id) + R"("})");
    EXPECT_EQ(a->kind, Answer::Kind::Bytes) << a->text;
    return a->bytes;
  };
  // The answer starts with width and height as four bytes each, so eight zero bytes describe an
  // empty 0 x 0 mask. An unknown layer gives the same answer, not an error.
  EXPECT_EQ(mask_bytes("m"), Bytes(8, 0)) << "nothing rendered yet";
  // (200, 100, 51) with bit 7, then bit 6 (the host layer), then bit 0 (the mask's child)
  // inverted is (9, 165, 242): 0.2126 x 9 + 0.7152 x 165 + 0.0722 x 242 = 137.39.
  render(bit_plane("a", "invert", 7) + "," +
         ordered(bit_plane("m", "invert", 6, mask("image", "luminance", false, bit_plane("k", "invert", 0))), 1) + "," +
         ordered(bit_plane("t", "invert", 5, mask("transparent", "alpha", true, bit_plane("k2", "invert", 0))), 2));
  // The header for 4 x 3, low byte first, followed by one mask byte per pixel: 8 + 12 = 20 bytes.
  Bytes expected{4, 0, 0, 0, 3, 0, 0, 0};
  expected.resize(8 + 12, 137);
  EXPECT_EQ(mask_bytes("m"), expected);
  // Filling from byte 8 keeps the header, as both masks have the canvas's size.
  std::fill(expected.begin() + 8, expected.end(), 255);
  EXPECT_EQ(mask_bytes("t"), expected) << "a transparent canvas's alpha, inverted";
  EXPECT_EQ(mask_bytes("a"), Bytes(8, 0)) << "a layer without a mask";
  EXPECT_EQ(mask_bytes("nobody"), Bytes(8, 0));
}

TEST_P(RenderStructure, CanvasHistogramCountsTheLastFrameOrTheImage) {
  // A separate Harness with a canvas of two pixels, so that every filled bin holds exactly 2.
  Harness fresh;
  fill_canvas(fresh, 2, 1, {255, 0, 0, 255});
  const auto histogram = [](Harness& on) {
    auto a = on.call("compute_canvas_histogram");
    EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
    return json::parse(a->text);
  };
  const auto count = [](const json::Value& v, const char* table, std::size_t at) {
    // An entry that is not an unsigned integer becomes the largest 64-bit value, so it also fails
    // a comparison with 0.
    return (*v.find(table)->as_array())[at].as_u64().value_or(~0ull);
  };
  // Before a render the image is counted: red 255 (luminance 0.2126 x 255 = 54.2 -> 54).
  auto before = histogram(fresh);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(count(*before, "red", 255), 2u);
  EXPECT_EQ(count(*before, "green", 0), 2u);
  EXPECT_EQ(count(*before, "luminance", 54), 2u);
  EXPECT_EQ(before->find("sourceFallback")->as_bool(), true);
  // Bit 7 inverted: (127, 128, 128), luminance 27.0 + 91.5 + 9.2 = 127.79 -> 128.
  decode(*fresh.call("render_effect_stack", render_args(bit_plane("a", "invert", 7))));
  auto after = histogram(fresh);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(count(*after, "red", 127), 2u);
  EXPECT_EQ(count(*after, "blue", 128), 2u);
  EXPECT_EQ(count(*after, "luminance", 128), 2u);
  // The bin that held both pixels before is empty again, so the counts describe the new frame
  // alone and do not add up over calls.
  EXPECT_EQ(count(*after, "luminance", 54), 0u);
  EXPECT_EQ(after->find("pixelCount")->as_u64(), 2u);
  EXPECT_EQ(after->find("width")->as_u64(), 2u);
  EXPECT_EQ(after->find("sourceFallback")->as_bool(), false);
  // This Harness never gets a canvas, so there is neither a frame nor an image to count.
  Harness empty;
  EXPECT_EQ(empty.call("compute_canvas_histogram")->text, "No image loaded");
}

// The suffix tells the flag's value, not the path a layer took: without a GPU device the resident
// setting also ends up on the CPU.
INSTANTIATE_TEST_SUITE_P(Paths, RenderStructure, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "GpuResident" : "Cpu"; });

// Both walks give the same frame within one step for every structure above.
TEST(RenderStructurePaths, CpuAndResidentAgreeWithinOneStep) {
  // Here the two walks are compared with each other, not with computed pixels, so a mode such as
  // overlay at 0.6 needs no expected value.
  const std::string stacks[] = {
      nested_stack(),
      bit_plane("a", "invert", 7) + "," + portal("in", "input", "p", 1) + "," + ordered(bit_plane("b", "clear", 6), 2) +
          "," + portal("out", "output", "p", 3, "overlay", 0.6f),
  };
  for (const auto& items : stacks) {
    Bytes frames[2];
    for (bool resident : {false, true}) {
      // A new Harness for each walk keeps the second from being served the first one's cached
      // results.
      Harness h;
      gpu_residency_enabled().store(resident);
      fill_canvas(h, 5, 2, {17, 99, 230, 255});
      // The bool is the index: false fills frames[0] from the CPU walk and true fills frames[1]
      // from the resident one. Each frame holds 5 x 2 x 4 = 40 bytes.
      frames[resident] = decode(*h.call("render_effect_stack", render_args(items))).pixels;
    }
    gpu_residency_enabled().store(true);
    ASSERT_EQ(frames[0].size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_LE(std::abs(int(frames[0][i]) - int(frames[1][i])), 1) << i;
  }
}

}  // namespace
}  // namespace qv
