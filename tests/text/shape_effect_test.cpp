// The shape effect's resolution, its compositor on both paths, and the edge cases of the text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/primitive/shape.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Gives every measure in pixels, so tests can state positions directly. The anchors keep their
// defaults, and the stroke is 2 pixels wide unless a test changes it.
Shape px_shape(std::string kind, float x, float y, float w, float h) {
  Shape s;
  s.kind = std::move(kind);
  s.x = x, s.y = y, s.width = w, s.height = h;
  s.xUnit = s.yUnit = s.widthUnit = s.heightUnit = "px";
  s.strokeWidthUnit = s.featherUnit = "px";
  s.strokeWidth = 2;
  return s;
}

// Runs the whole effect. A failure is recorded without ending the test, and the empty result then
// fails the caller's comparison.
Bytes run(const Bytes& in, std::uint32_t w, std::uint32_t h, const std::vector<Shape>& shapes, bool aa = true) {
  ShapeParameters p;
  p.shapes = shapes;
  p.antiAlias = aa;
  // The settings travel in p, so the call's own JSON parameters stay null.
  const json::Value params = json::Value(nullptr);
  const CpuEffectCall call{.effect_type = "shape", .pixels = in, .width = w, .height = h, .parameters = params,
                           .effect_id = {}, .history = {}};
  auto out = run_shape_effect(call, p);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? out->pixels : Bytes{};
}

Bytes solid(std::uint32_t w, std::uint32_t h, Bytes px) {
  Bytes b;
  for (std::uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), px.begin(), px.end());
  return b;
}

// Points at the four bytes of pixel (x, y) in row order. There is no bounds check, and the pointer
// is valid only while b lives unchanged.
const std::uint8_t* at(const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  return b.data() + (std::size_t(y) * w + x) * 4;
}

TEST(ShapeResolve, UnitsColoursAndVertices) {
  Shape s;  // fractions of the image
  s.kind = "rectangle", s.x = 0, s.y = 0, s.width = 0.5f, s.height = 0.5f, s.anchorX = 0, s.anchorY = 0;
  auto r = resolve_shape(s, 40, 20, 1, true);
  ASSERT_TRUE(r);
  // Half of 40 is a width of 20, so the half extent hx is 10. With the anchor at the left edge,
  // the centre lies 10 to the right of x = 0. The height works the same way: 10, halved to 5.
  EXPECT_FLOAT_EQ(r->cx, 10);
  EXPECT_FLOAT_EQ(r->cy, 5);
  EXPECT_FLOAT_EQ(r->hx, 10);
  EXPECT_FLOAT_EQ(r->hy, 5);
  // Percent of each side, pixels at the render scale, stroke in percent of the shorter side.
  s.xUnit = "%", s.x = 50, s.widthUnit = "px", s.width = 8, s.strokeWidth = 10, s.strokeWidthUnit = "%";
  // The width of 8 pixels at scale 0.5 becomes 4, so hx is 2. The position is 50 percent of 40,
  // which is 20, plus hx gives 22. The stroke is 10 percent of the shorter side, 20, and
  // percentages are not scaled again.
  r = resolve_shape(s, 40, 20, 0.5f, true);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->hx, 2);
  EXPECT_FLOAT_EQ(r->cx, 22);
  EXPECT_FLOAT_EQ(r->stroke_width, 2);

  // Extra hashes and surrounding spaces are accepted, and a fourth pair of digits is the alpha. A
  // colour name, a wrong digit count or a bad digit falls back to opaque white.
  struct Colour {
    const char* text;
    float r, g, b, a;
  } colours[] = {{"##ff0000", 1, 0, 0, 1}, {"red", 1, 1, 1, 1}, {" #ff000080 ", 1, 0, 0, 128 / 255.0f},
                 {"#12345", 1, 1, 1, 1}, {"#00ff0g", 1, 1, 1, 1}};
  for (const Colour& c : colours) {
    s.color = c.text;
    r = resolve_shape(s, 40, 20, 1, true);
    ASSERT_TRUE(r) << c.text;
    EXPECT_FLOAT_EQ(r->r, c.r) << c.text;
    EXPECT_FLOAT_EQ(r->g, c.g) << c.text;
    EXPECT_FLOAT_EQ(r->alpha, c.a) << c.text;
  }

  // Polygons and stars fill their box on both axes.
  Shape star = px_shape("star", 20, 20, 30, 10);
  star.starPoints = 40;  // clamped to 16
  r = resolve_shape(star, 40, 40, 1, true);
  ASSERT_TRUE(r);
  // Each of the 16 points has an outer and an inner vertex.
  ASSERT_EQ(r->vertices.size(), 32u);
  float lo = 1e9f, hi = -1e9f, top = 1e9f, bottom = -1e9f;
  for (auto& v : r->vertices) lo = std::min(lo, v[0]), hi = std::max(hi, v[0]), top = std::min(top, v[1]), bottom = std::max(bottom, v[1]);
  // The vertices are relative to the shape's centre, so a 30 by 10 box spans -15 to 15 and -5 to 5
  // wherever the star is placed.
  EXPECT_NEAR(lo, -15, 1e-4);
  EXPECT_NEAR(hi, 15, 1e-4);
  EXPECT_NEAR(top, -5, 1e-4);
  EXPECT_NEAR(bottom, 5, 1e-4);
  Shape poly = px_shape("polygon", 20, 20, 10, 10);
  // One side is raised to three, the fewest that enclose an area.
  poly.polygonSides = 1;
  EXPECT_EQ(resolve_shape(poly, 40, 40, 1, true)->vertices.size(), 3u);
  EXPECT_EQ(resolve_shape(px_shape("triangle", 5, 5, 4, 6), 40, 40, 1, true)->vertices.size(), 3u);
}

TEST(ShapeResolve, ShapesThatDrawNothingAreDropped) {
  Shape faint = px_shape("rectangle", 5, 5, 4, 4);
  faint.opacity = 0;
  Shape clear = px_shape("ellipse", 5, 5, 4, 4);
  clear.color = "#ff000000";
  // Zero opacity, a fully transparent colour, a rectangle without width and a line without length
  // are dropped; the ellipse alone remains.
  const std::vector<Shape> shapes{faint, clear, px_shape("rectangle", 5, 5, 0, 4), px_shape("line", 5, 5, 0, 0),
                                  px_shape("ellipse", 1, 1, 2, 2)};
  const auto resolved = resolve_shapes(shapes, 10, 10, 1, true);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].kind, gpu::kShapeEllipse);
  // Only the first 256 are looked at.
  std::vector<Shape> many(256, faint);
  // This rectangle would draw, so the empty result shows that the limit counts the shapes given,
  // including those that are dropped.
  many.push_back(px_shape("rectangle", 5, 5, 4, 4));
  EXPECT_TRUE(resolve_shapes(many, 10, 10, 1, true).empty());
}

TEST(ShapeEffect, EdgeCasesOfTheModel) {
  const Bytes grey = solid(8, 8, {10, 20, 30, 40});
  // A hard opaque rectangle over the top-left quarter: exact colour, alpha 255; the rest untouched.
  Shape quarter;
  quarter.x = 0, quarter.y = 0, quarter.width = 0.5f, quarter.height = 0.5f, quarter.anchorX = 0, quarter.anchorY = 0;
  quarter.color = "#ff8000";
  // Without anti-aliasing no edge pixel is blended, so the bytes can be compared exactly.
  const Bytes out = run(grey, 8, 8, {quarter}, false);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const Bytes expect = x < 4 && y < 4 ? Bytes{255, 128, 0, 255} : Bytes{10, 20, 30, 40};
      EXPECT_EQ(Bytes(at(out, 8, x, y), at(out, 8, x, y) + 4), expect) << x << "," << y;
    }
  // Rotation 90 turns a 10 x 2 bar into a 2 x 10 one about its anchor.
  const Bytes clear = solid(12, 12, {0, 0, 0, 0});
  Shape bar = px_shape("rectangle", 6, 6, 10, 2);
  bar.rotation = 90;
  const Bytes turned = run(clear, 12, 12, {bar}, false);
  // Turned about (6, 6), the bar covers x 5 to 7 and y 1 to 11. Pixels (6, 1) and (6, 10) are its
  // two ends, while (1, 6) was covered only before the turn.
  EXPECT_EQ(at(turned, 12, 6, 1)[3], 255);
  EXPECT_EQ(at(turned, 12, 6, 10)[3], 255);
  EXPECT_EQ(at(turned, 12, 1, 6)[3], 0);
  // An outlined ellipse paints a ring inside its edge, not its middle.
  Shape ring = px_shape("ellipse", 6, 6, 12, 12);
  ring.fill = false;
  const Bytes ringed = run(clear, 12, 12, {ring}, false);
  EXPECT_EQ(at(ringed, 12, 6, 6)[3], 0);
  // The centre of this pixel is about 5.5 from the middle, between the radius of 6 and the inner
  // edge at 4 that the 2 pixel stroke leaves.
  EXPECT_EQ(at(ringed, 12, 0, 6)[3], 255);
  // A line is filled whatever its flag says; later shapes draw over earlier ones.
  Shape line = px_shape("line", 1, 6, 10, 0);
  // Anchored at its left end, the line runs from x 1 to 11, and its stroke of 4 covers y 4 to 8.
  line.anchorX = 0;
  line.fill = false;
  line.strokeWidth = 4;
  Shape over = px_shape("rectangle", 6, 6, 2, 2);
  over.color = "#0000ff80";
  const Bytes both = run(clear, 12, 12, {line, over}, false);
  EXPECT_EQ(Bytes(at(both, 12, 3, 6), at(both, 12, 3, 6) + 4), (Bytes{255, 255, 255, 255}));
  // Alpha 0x80 is 128/255, so blue over the white line leaves 255 * 127/255 = 127 in red and
  // green, and 255 in blue.
  EXPECT_EQ(Bytes(at(both, 12, 6, 6), at(both, 12, 6, 6) + 4), (Bytes{127, 127, 255, 255}));
  // No shape that resolves: the input comes back as it is.
  Shape none = px_shape("rectangle", 1, 1, 0, 3);
  EXPECT_EQ(run(grey, 8, 8, {none}), grey);

  ShapeParameters p;
  const json::Value params = json::Value(nullptr);
  // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes, so 7 must be refused before any pixel is touched.
  const Bytes short_input(7);
  auto bad = run_shape_effect(
      CpuEffectCall{.effect_type = "shape", .pixels = short_input, .width = 2, .height = 2, .parameters = params,
                    .effect_id = {}, .history = {}},
      p);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Shape: image size mismatch (7 vs 16)");
}

// Both the device and the pipeline registry must be available, as a dispatch needs the two
// together.
bool has_gpu() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

// Uploads the image, records the shape kernel through the callback and reads the result back.
// Errors of the dispatch are passed on, so the caller has to check the result.
Result<Bytes> on_gpu(const Bytes& in, std::uint32_t w, std::uint32_t h, const std::vector<gpu::ShapePrimitive>& table) {
  return gpu::run_image_round_trip("quorvane.gpu.shape", in, w, h,
                                   [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                       gpu::CommandEncoder& enc, const gpu::BufferHandle& input)
                                       -> Result<gpu::GpuLayerBuffer> {
                                     auto out = gpu::dispatch_shape_kernel(registry, ctx, enc, table, input, w, h);
                                     if (!out.ok()) return Err{out.error()};
                                     return gpu::GpuLayerBuffer{*out, w, h};
                                   });
}

// A pattern with alpha 0 under colour, so an untouched pixel that round-trips shows.
Bytes pattern(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  // The values wrap at 256, and the shifted term keeps the pattern from repeating every 256 bytes.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 37 + (i >> 3));
  // A step of 16 bytes is four pixels, starting at the alpha byte of the first.
  for (std::size_t i = 3; i < b.size(); i += 16) b[i] = 0;
  return b;
}

TEST(ShapeCompositor, GpuAndCpuGiveTheSameBytesForEachPrimitive) {
  if (!has_gpu()) {
    // With this variable set a missing GPU fails the test, so a machine meant to have one cannot
    // skip it unnoticed.
    if (std::getenv("QV_REQUIRE_GPU")) FAIL() << "no GPU device";
    GTEST_SKIP() << "no GPU device";
  }
  struct Size {
    std::uint32_t w, h;
  } sizes[] = {{17, 9}, {64, 48}};
  for (const Size& sz : sizes) {
    const float w = float(sz.w), h = float(sz.h);
    std::vector<std::vector<Shape>> cases;
    for (const char* kind : {"rectangle", "ellipse", "line", "triangle", "star", "polygon"})
      for (int variant = 0; variant < 4; ++variant) {
        // Variant 0 is plain, 1 is outlined, 2 is feathered and 3 is partly transparent through
        // its opacity instead of its colour. The rotation grows by 17 degrees each time, so most
        // edges cross the pixels at a slant.
        Shape s = px_shape(kind, w * 0.45f, h * 0.55f, w * 0.7f, h * 0.6f);
        s.rotation = 17.0f * variant;
        s.fill = variant != 1;
        s.feather = variant == 2 ? 1.5f : 0;
        s.opacity = variant == 3 ? 0.6f : 1;
        s.color = variant == 3 ? "#20c0ff" : "#ff4010c0";
        s.anchorX = 0.3f;
        s.polygonSides = 7;
        s.starInnerRatio = 0.4f;
        cases.push_back({s});
      }
    for (bool aa : {true, false})
      for (const auto& shapes : cases) {
        const Bytes in = pattern(sz.w, sz.h);
        const auto table = build_shape_primitive_table(resolve_shapes(shapes, sz.w, sz.h, 1, aa));
        ASSERT_EQ(table.size(), 1u);
        auto gpu_out = on_gpu(in, sz.w, sz.h, table);
        ASSERT_TRUE(gpu_out.ok()) << gpu_out.error();
        const Bytes cpu_out = gpu::composite_shapes_cpu(in, sz.w, sz.h, table);
        // Two paths that both did nothing would also agree, so the output must differ from the
        // input.
        EXPECT_NE(cpu_out, in);
        EXPECT_EQ(*gpu_out, cpu_out) << shapes[0].kind << " rot " << shapes[0].rotation << " fill " << shapes[0].fill
                                     << " aa " << aa << " " << sz.w << "x" << sz.h;
      }
  }
}

TEST(ShapeCompositor, AFailedReadBackTakesTheCpuRows) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU device";
  const Bytes in = pattern(17, 9);
  const std::vector<Shape> shapes{px_shape("star", 8, 4, 12, 8)};
  // Built with scale 1 and anti-aliasing, which run uses by default, so the direct CPU result is
  // comparable.
  const auto table = build_shape_primitive_table(resolve_shapes(shapes, 17, 9, 1, true));
  // The fault setting is shared by the whole process. It is cleared right after the run, before
  // the comparisons, so that it cannot reach later tests.
  gpu::test_seam::faults().failing_maps = 1;
  const Bytes out = run(in, 17, 9, shapes);
  gpu::test_seam::faults().failing_maps = 0;
  EXPECT_EQ(out, gpu::composite_shapes_cpu(in, 17, 9, table));
  EXPECT_NE(out, in);
}

}  // namespace
}  // namespace qv::effects
