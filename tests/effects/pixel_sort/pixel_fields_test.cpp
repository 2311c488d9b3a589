// Vector fields, the field walks and streamline partitions, and the image gradient: the kinds'
// singular points, the walkers' cell chains, and the permutation check of every partition.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "effects/pixel_sort/pixel_paths/field_walk.hpp"
#include "effects/pixel_sort/pixel_paths/image_gradient.hpp"
#include "effects/pixel_sort/pixel_paths/streamlines.hpp"
#include "effects/pixel_sort/pixel_paths/vector_field.hpp"

namespace qv::effects::pixel_paths {

::testing::AssertionResult is_partition(const PixelPathSet& set, std::uint32_t w, std::uint32_t h);

namespace {

// The tolerance holds for each component by itself, not for the distance between the two vectors.
bool near(Vec2 v, float x, float y, float tolerance = 1e-5f) {
  return std::abs(v.x - x) <= tolerance && std::abs(v.y - y) <= tolerance;
}

// The lambda copies x and y because the returned field outlives this call.
CustomField uniform(float x, float y) {
  return {[=](std::uint32_t, std::uint32_t, float, float) { return Vec2{x, y}; }};
}

TEST(VectorFields, SingularPointsAndBorders) {
  // Centres are fractions of the canvas: 0.5 * 50 = 25, so the sample lies on the obstacle's
  // centre, where no direction exists and the zero vector is expected.
  EXPECT_EQ(sample_kind(FlowObstacleField{0, 0.5f, 0.5f, 0.2f}, 50, 50, 25, 25), Vec2{});
  // About 0.54 pixels from the centre still counts as the spiral's singular point.
  EXPECT_EQ(sample_kind(SpiralField{0.5f, 0.5f, 0}, 50, 50, 25.5f, 25.2f), Vec2{});
  EXPECT_TRUE(near(sample_kind(SpiralField{0.5f, 0.5f, 0}, 50, 50, 35, 25), 0, 1));    // tangent
  EXPECT_TRUE(near(sample_kind(SpiralField{0.5f, 0.5f, 2}, 50, 50, 35, 25), 1, 0));    // outward
  EXPECT_TRUE(near(sample_kind(SpiralField{0.5f, 0.5f, -2}, 50, 50, 35, 25), -1, 0));  // inward
  EXPECT_EQ(sample_kind(PointVortexField{}, 10, 10, 3, 3), Vec2{});
  // 0.3 * 10 = 3 puts the single vortex right under the sample; at distance zero it has to add
  // nothing rather than divide by zero.
  EXPECT_EQ(sample_kind(PointVortexField{{{0.3f, 0.3f, 1}}}, 10, 10, 3, 3), Vec2{});
  // Opposite poles in one place cancel out. The next sample sits exactly on a pole (0.2 * 10 = 2,
  // 0.5 * 10 = 5), where the result only has to stay finite.
  EXPECT_EQ(sample_kind(MagneticDipoleField{0.5f, 0.5f, 0.5f, 0.5f, DipoleSign::Opposite}, 10, 10, 2, 7), Vec2{});
  const Vec2 on_pole = sample_kind(MagneticDipoleField{0.2f, 0.5f, 0.8f, 0.5f, DipoleSign::Same}, 10, 10, 2, 5);
  EXPECT_TRUE(std::isfinite(on_pole.x) && std::isfinite(on_pole.y));
  EXPECT_TRUE(near(sample_kind(KarmanStreetField{0.3f, 0, 0, 0, 0}, 40, 30, 7, 9), std::cos(0.3f), std::sin(0.3f)));
  const PerlinField noise{make_fbm_noise(3, 4), 6};
  // The noise chooses a direction only, so the squared length has to be 1 at each sample.
  for (int i = 0; i < 50; ++i) {
    const Vec2 v = sample_kind(noise, 30, 30, i * 0.7f, i * 0.3f);
    EXPECT_NEAR(v.x * v.x + v.y * v.y, 1.0f, 1e-4f);
  }
}

TEST(VectorFields, SampledGridsClampAndSnapping) {
  const SampledVectorField grid{{{0, 0}, {2, 0}, {0, 4}, {2, 4}}, 2, 2};
  // Halfway between the four entries the result is their mean: x = (0 + 2 + 0 + 2) / 4 = 1 and y =
  // (0 + 0 + 4 + 4) / 4 = 2. The next sample lies far outside and takes the nearest entry, the
  // bottom left one.
  EXPECT_TRUE(near(sample_kind(grid, 2, 2, 0.5f, 0.5f), 1, 2));
  EXPECT_TRUE(near(sample_kind(grid, 2, 2, -3, 9), 0, 4));
  // The gradient (3, 0) is turned by a quarter and scaled to length 1, which gives (0, 1). A zero
  // gradient has no direction and stays zero.
  EXPECT_TRUE(near(sample_kind(ImageDerivedField{{{3, 0}, {3, 0}}, 2, 1, true}, 2, 1, 0.5f, 0.5f), 0, 1));
  EXPECT_EQ(sample_kind(ImageDerivedField{{{0, 0}}, 1, 1, false}, 1, 1, 0.5f, 0.5f), Vec2{});
  const auto inner = std::make_shared<VectorField>(uniform(0.8f, 0.6f));
  // (0.8, 0.6) points at about 37 degrees; with four directions the nearest multiple of 90 is 0,
  // hence (1, 0). A count of 0 must still give a unit vector.
  EXPECT_TRUE(near(sample_kind(SnappedField{inner, 4}, 9, 9, 1, 1), 1, 0, 1e-6f));
  EXPECT_TRUE(near(sample_kind(SnappedField{inner, 0}, 9, 9, 1, 1), 1, 0, 1e-6f));
  // A vector this short is returned as it is: snapping would blow it up to length 1 and turn a
  // near standstill into a flow.
  const auto weak = std::make_shared<VectorField>(uniform(1e-4f, 0));
  EXPECT_EQ(sample_kind(SnappedField{weak, 4}, 9, 9, 1, 1), (Vec2{1e-4f, 0}));
}

TEST(FieldWalker, DeliversCrossedCellsAndEndsAtTheBorder) {
  const CustomField right = uniform(1, 0);
  FieldWalker walker(right, 5, 2);
  // The seed cell (1, 1) is not delivered, so a caller that wants it in the path has to add it.
  // The last argument of reset is the direction: 1 follows the field, -1 runs against it.
  ASSERT_TRUE(walker.reset(1, 1, 1));
  std::vector<Cell> cells;
  while (auto c = walker.next()) cells.push_back(*c);
  EXPECT_EQ(cells, (std::vector<Cell>{{2, 1}, {3, 1}, {4, 1}}));
  ASSERT_TRUE(walker.reset(1, 1, -1));
  cells.clear();
  while (auto c = walker.next()) cells.push_back(*c);
  EXPECT_EQ(cells, (std::vector<Cell>{{0, 1}}));
  // A jump of three cells per step delivers the Bresenham cells in between.
  const CustomField fast = uniform(6, 2);
  FieldWalker jumper(fast, 20, 20);
  ASSERT_TRUE(jumper.reset(0, 0, 1));
  // One step covers (3, 1). On that line x = 1 has y = 1/3, rounded to 0, and x = 2 has y = 2/3,
  // rounded to 1.
  EXPECT_EQ(*jumper.next(), (Cell{1, 0}));
  EXPECT_EQ(*jumper.next(), (Cell{2, 1}));
  EXPECT_EQ(*jumper.next(), (Cell{3, 1}));
  // A stagnation point refuses the seed and ends at once; a too weak field ends on its budget.
  const FlowObstacleField obstacle{0, 0.5f, 0.5f, 1};
  FieldWalker stuck(obstacle, 4, 4);
  EXPECT_FALSE(stuck.reset(2, 2, 1));
  EXPECT_FALSE(stuck.next());
  const CustomField crawl = uniform(0.001f, 0);
  FieldWalker slow(crawl, 4, 4);
  EXPECT_TRUE(slow.reset(1, 1, 1));
  EXPECT_FALSE(slow.next());
}

TEST(ModePaths, UniformFieldsGiveRowsAndLimitsGiveSingles) {
  const VectorField right = uniform(1, 0);
  // With a generous limit each row becomes one path, in row order and from left to right. With a
  // limit of 0 no seed grows, so each pixel is a path of its own in row-major order: point 7 of a
  // 6-wide image is (1, 1).
  const PixelPathSet rows = build_pixel_sort_mode_paths(right, 6, 3, 1000);
  ASSERT_EQ(rows.path_count(), 3u);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(rows.path(y)[x], (PathPoint{x, y}));
  const PixelPathSet singles = build_pixel_sort_mode_paths(right, 6, 3, 0);
  EXPECT_EQ(singles.path_count(), 18u);
  EXPECT_EQ(singles.points[7], (PathPoint{1, 1}));
  // An empty canvas still has the one offset 0, so the offsets are never an empty list here.
  EXPECT_EQ(build_pixel_sort_mode_paths(right, 0, 3, 9).offsets, std::vector<std::uint64_t>{0});
  // Budget S = 4: a path runs ceil(4 / 2) = 2 pixels beyond its seed.
  EXPECT_EQ(build_pixel_sort_mode_paths(right, 8, 1, 4).path(0).size(), 3u);
}

TEST(ProbeWalk, SkipsTakenPixelsStallsAndClosesLoops) {
  std::vector<std::atomic<std::uint8_t>> taken(40);
  // An atomic cannot be copied, so the vector cannot be filled by its constructor from a value;
  // each flag is stored in place instead.
  for (auto& t : taken) t = 0;
  const VectorField right = uniform(1, 0);
  std::vector<PathPoint> out;
  // The flags are row-major over 10 x 4, so index 3 is the pixel (3, 0). The walk passes over it
  // and goes on to the border, and the seed (1, 0) is not part of the output.
  taken[3] = 1;
  probe_field_streamline(right, 10, 4, taken, 100, {1, 0}, 1, out);
  EXPECT_EQ(out, (std::vector<PathPoint>{{2, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}));
  out.clear();
  probe_field_streamline(right, 10, 4, taken, 100, {9, 0}, 1, out);
  EXPECT_TRUE(out.empty());
  // A circling field comes back to its start and stops; its pixels appear once.
  const VectorField circle = SpiralField{0.5f, 0.5f, 0};
  std::vector<std::atomic<std::uint8_t>> none(400);
  for (auto& t : none) t = 0;
  out.clear();
  probe_field_streamline(circle, 20, 20, none, 100000, {16, 10}, 1, out);
  ASSERT_GT(out.size(), 10u);
  std::vector<PathPoint> sorted = out;
  // Sorting by row and then column brings equal pixels next to each other, which is what
  // adjacent_find needs to see a repeat.
  std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return std::pair(a.y, a.x) < std::pair(b.y, b.x); });
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // All taken: ends after its 32nd empty move.
  std::vector<std::atomic<std::uint8_t>> all(4000);
  for (auto& t : all) t = 1;
  out.clear();
  probe_field_streamline(right, 4000, 1, all, 100000, {0, 0}, 1, out);
  EXPECT_TRUE(out.empty());
}

// Runs nine fields, among them one that is zero everywhere, over four canvases and four builder
// settings. The check itself is defined in the pixel path tests and only declared above, outside
// the unnamed namespace, so that both tests link to the same function.
TEST(FieldPartitions, EveryBuilderCoversEachPixelOnce) {
  const std::vector<std::pair<const char*, VectorField>> fields = {
      {"perlin", PerlinField{make_fbm_noise(5, 3), 4}},
      {"contour", PerlinContourField{make_fbm_noise(9, 2), 5}},
      {"dipole", MagneticDipoleField{}},
      {"karman", KarmanStreetField{0.4f, 0.2f, 0.06f, 1.5f, 0.1f}},
      {"obstacle", FlowObstacleField{0.2f, 0.5f, 0.5f, 0.2f}},
      {"spiral", SpiralField{0.4f, 0.6f, 0.5f}},
      {"vortices", PointVortexField{{{0.3f, 0.3f, 1}, {0.7f, 0.6f, -2}}}},
      {"snapped", SnappedField{std::make_shared<VectorField>(PerlinField{make_fbm_noise(1, 2), 6}), 8}},
      {"zero", uniform(0, 0)},
  };
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{19, 13}, {1, 1}, {1, 12}, {12, 1}};
  for (const auto& [name, field] : fields)
    for (const auto& [w, h] : sizes) {
      EXPECT_TRUE(is_partition(build_pixel_sort_mode_paths(field, w, h, 64), w, h)) << name << " mode " << w;
      EXPECT_TRUE(is_partition(trace_exclusive_field_paths(field, w, h), w, h)) << name << " exclusive " << w;
      EXPECT_TRUE(is_partition(trace_field_streamlines(field, w, h, {0, 0, 2}), w, h)) << name << " even " << w;
      EXPECT_TRUE(is_partition(trace_field_streamlines(field, w, h, {1, 3, 2}), w, h)) << name << " cut " << w;
    }
}

TEST(FieldPartitions, StagnantFieldsAndSeedOrder) {
  const VectorField zero = uniform(0, 0);
  // Exclusive tracing of a zero field: one-pixel paths in bit-reversed seed order.
  const PixelPathSet exclusive = trace_exclusive_field_paths(zero, 4, 2);
  ASSERT_EQ(exclusive.path_count(), 8u);
  // Seeds are the row-major indices with their three bits reversed: 0, 4, 2, 6, 1, 5, 3, 7. For k
  // = 3, binary 011 becomes 110, which is 6, the pixel (2, 1).
  const PathPoint want[] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {1, 0}, {1, 1}, {3, 0}, {3, 1}};
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(exclusive.path(k)[0], want[k]) << k;
  // The evenly spaced tracer accepts nothing: row-major one-pixel paths.
  const PixelPathSet even = trace_field_streamlines(zero, 3, 2, {0, 0, 2});
  ASSERT_EQ(even.path_count(), 6u);
  EXPECT_EQ(even.path(4)[0], (PathPoint{1, 1}));
  EXPECT_EQ(trace_field_streamlines(zero, 0, 2, {}).offsets, std::vector<std::uint64_t>{0});
  // A uniform flow: streamlines are rows, each ordered left to right.
  const PixelPathSet rows = trace_field_streamlines(VectorField{uniform(1, 0)}, 12, 6, {0, 0, 2});
  for (std::size_t k = 0; k < rows.path_count(); ++k) {
    const auto path = rows.path(k);
    // Equal x values are allowed, as a path may hold more than one pixel of a column; only a step
    // back to the left is wrong.
    for (std::size_t j = 1; j < path.size(); ++j) EXPECT_LE(path[j - 1].x, path[j].x);
  }
}

TEST(ImageGradient, LuminanceBlurAndDifferences) {
  // Two black columns then two white ones.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      rgba.insert(rgba.end(),
                  {std::uint8_t(x < 2 ? 0 : 255), std::uint8_t(x < 2 ? 0 : 255), std::uint8_t(x < 2 ? 0 : 255), 255});
  // Without blur, column 1 gets (255 - 0) / 2 = 127.5, and so does column 2. The outer columns
  // repeat their own value beyond the border and get 0. Index 5 lies in the second row, where both
  // rows are equal, so y is 0.
  const auto g = compute_image_gradient(rgba, 4, 2, 0);
  ASSERT_EQ(g.size(), 8u);
  EXPECT_FLOAT_EQ(g[0].x, 0);
  EXPECT_NEAR(g[1].x, 127.5f, 1e-3f);
  EXPECT_NEAR(g[2].x, 127.5f, 1e-3f);
  EXPECT_FLOAT_EQ(g[3].x, 0);
  EXPECT_FLOAT_EQ(g[5].y, 0);
  EXPECT_TRUE(compute_image_gradient({}, 0, 0, 1).empty());
  // A single pixel has only copies of itself as neighbours, so its gradient is zero even with a
  // blur.
  EXPECT_EQ(compute_image_gradient(std::vector<std::uint8_t>{9, 9, 9, 9}, 1, 1, 2)[0], Vec2{});
  float red = 0;
  luminance_pass(std::vector<std::uint8_t>{255, 0, 0, 255}, 4, std::span(&red, 1));
  // Pure red weighs 0.2126 in the luminance: 255 * 0.2126 = 54.213.
  EXPECT_NEAR(red, 54.213f, 1e-3f);
  const std::vector<float> k = gaussian_kernel_1d(1, 0.1f);
  // With so small a sigma the neighbours weigh about exp(-50), so the centre tap takes the whole
  // sum of 1.
  EXPECT_NEAR(k[1], 1.0f, 1e-6f);
  float sum = 0;
  for (const float w : gaussian_kernel_1d(4, 1.5f)) sum += w;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  // The vertical pass repeats the edge row: the first row weighs itself 0.75, the next 0.25.
  const std::vector<float> plane = {4, 8};
  float top = 0;
  vertical_blur_pass(plane, std::vector<float>{0.25f, 0.5f, 0.25f}, 1, 1, 2, 0, std::span(&top, 1));
  // 0.75 * 4 + 0.25 * 8 = 5.
  EXPECT_FLOAT_EQ(top, 5);
  // A ramp L = x: gx 1 inside, 0.5 at both side columns.
  const std::vector<float> ramp = {0, 1, 2, 3};
  std::vector<Vec2> out(4);
  gradient_pass(ramp, 4, 1, 0, out);
  EXPECT_FLOAT_EQ(out[0].x, 0.5f);
  EXPECT_FLOAT_EQ(out[1].x, 1);
  EXPECT_FLOAT_EQ(out[3].x, 0.5f);
}

}  // namespace
}  // namespace qv::effects::pixel_paths
