/*
 * Checks the CPU reaction-diffusion walk from record to pixels. A record is resolved into
 * settings, the settings and the source image drive the simulation, and the resulting cells, two
 * floats each, are mapped back onto the image. The walk is held against a separate double
 * precision model, against itself when resumed or run on one thread, and against fixed values for
 * single cells. Tests that resume share a checkpoint store between calls, so the order of those
 * calls matters. The last tests go through the effect itself, for sizes, cancellation and bad
 * input.
 */
#include "effects/organic/reaction_simulation.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>

#include "../cpu_effect_call.hpp"
#include "render_context/cancellation.hpp"

namespace qv::effects {
namespace {

// Opaque throughout, with every channel varying, so a shifted or swapped pixel changes the bytes.
// A side of 1 divides by 1 instead of 0.
Bytes gradient_image(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 255 / std::max(w - 1, 1u));
      p[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
      p[2] = std::uint8_t((x * 7 + y * 13) & 0xFF);
      p[3] = 255;
    }
  return px;
}

// Compares bits rather than values, so even 0.0 and -0.0 count as different.
bool same_cells(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The record is taken by value, so the caller's iteration count is untouched and one record can
// serve runs of several lengths.
ReactionSettings settings_for(ReactionDiffusionParameters p, std::uint32_t w, std::uint32_t h,
                              std::uint32_t iterations) {
  p.iterations = iterations;
  return resolve_reaction_settings(p, w, h);
}

TEST(ReactionDiffusionTables, NamesPresetsColoursAndGrids) {
  // Any number of leading hashes is dropped, and what remains must be six digits, so "#FFF" gives
  // the whole default colour (1, 0, 0.964). With six digits an unreadable pair replaces only its
  // own channel: "#GG0000" keeps green and blue at 0 and takes the default red of 1.
  for (const auto& [text, r, g, b] : {std::tuple{"#FF00F6", 1.0f, 0.0f, 246 / 255.0f}, {"FF00F6", 1.0f, 0.0f, 246 / 255.0f},
                                      {"##ff00f6", 1.0f, 0.0f, 246 / 255.0f}, {"#FFF", 1.0f, 0.0f, 0.964f},
                                      {"#GG0000", 1.0f, 0.0f, 0.0f}}) {
    const auto c = parse_reaction_composite_color(text);
    EXPECT_FLOAT_EQ(c[0], r) << text;
    EXPECT_FLOAT_EQ(c[1], g) << text;
    EXPECT_FLOAT_EQ(c[2], b) << text;
  }
  // Names are matched whole and by case, so "relief3D" and "Edges" get 0 like other unknown names.
  for (const auto& [name, id] : {std::pair{"tint", 3u}, {"mask", 4u}, {"relief3D", 0u}, {"Edges", 0u}, {"duotone", 10u}})
    EXPECT_EQ(reaction_output_map_id(name), id) << name;

  ReactionDiffusionParameters p;
  p.preset = "solitons";
  // A known preset wins over the feedRate and killRate of the record.
  EXPECT_EQ(reaction_feed_kill_rates(p), (std::array{0.037f, 0.061f}));
  p.preset = "spiral";  // a FitzHugh-Nagumo name: the record's own rates, no spiral start
  EXPECT_EQ(reaction_feed_kill_rates(p), (std::array{p.feedRate, p.killRate}));
  EXPECT_FALSE(resolve_reaction_settings(p, 8, 8).spiral_start);
  p.modulateMode = "preset_blend";
  p.patternMapPresetA = "coral";
  p.patternMapPresetB = "mitosis";
  const auto blend = resolve_reaction_settings(p, 8, 8);
  EXPECT_EQ(blend.feed, 0.042f);
  EXPECT_EQ(blend.kill_b, 0.051f);

  // The CPU walk takes custom FitzHugh-Nagumo constants as they are; presets override them.
  ReactionDiffusionParameters fn;
  fn.model = "fitzhugh_nagumo";
  fn.preset = "custom";
  fn.fnEpsilon = 2;
  EXPECT_EQ(resolve_reaction_settings(fn, 8, 8).fn_epsilon, 2.0f);
  fn.preset = "target";
  EXPECT_EQ(resolve_reaction_settings(fn, 8, 8).fn_current, 0.5f);

  // Clamps: no steps is one, a long time step is 2, no diffusion is the least; seventeen points keep sixteen.
  ReactionDiffusionParameters c;
  c.iterations = 0;
  c.dt = 5;
  c.diffusionU = 0;
  // The centre disk is asked for together with seed points, and the resolved settings must drop it
  // in favour of the points.
  c.centerSeed = true;
  c.seedPoints.assign(17, ReactionSeedPoint{.polarity = 0});
  const auto clamped = resolve_reaction_settings(c, 8, 8);
  EXPECT_EQ(clamped.iterations, 1u);
  EXPECT_EQ(clamped.dt, 2.0f);
  EXPECT_EQ(clamped.diffusion_u, 0.05f);
  EXPECT_EQ(clamped.seed_points.size(), 16u);
  // The fourth number of a resolved point is its polarity, and 0 is stored as 1.
  EXPECT_EQ(clamped.seed_points[0][3], 1.0f);
  EXPECT_FALSE(clamped.center_seed);

  using Size = std::array<std::uint32_t, 2>;
  // The longer side is brought down to the limit and the other follows: 4000 to 512 is a factor of
  // 0.128, and 2000 * 0.128 = 256. A canvas already within the limit keeps its size, as 300 by 200
  // does.
  EXPECT_EQ(reaction_simulation_size(4000, 2000, "low"), (Size{512, 256}));
  EXPECT_EQ(reaction_simulation_size(4000, 2000, "medium"), (Size{768, 384}));
  EXPECT_EQ(reaction_simulation_size(300, 200, "max"), (Size{300, 200}));
  EXPECT_EQ(reaction_simulation_size(3000, 1000, "full"), (Size{3000, 1000}));
  // A full grid is capped, so a huge canvas cannot ask for gigabytes of state.
  EXPECT_EQ(reaction_simulation_size(20000, 100, "full"), (Size{kReactionMaxGridSide, 20}));
}

// The text's Gray-Scott update in double precision, seeded with a centre disk on a uniform grid.
std::vector<double> gray_scott_reference(std::uint32_t n, std::uint32_t steps, double F, double k, double Du,
                                         double Dv, double dt, double radius) {
  // Each cell holds U then V side by side. A second buffer takes the new values, so that every
  // cell of a step reads its neighbours as they were before that step.
  std::vector<double> g(std::size_t(n) * n * 2), next(g.size());
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      // Distance is measured from n / 2 to the cell's index, not to its middle. With n = 64 and
      // radius 0.15, r is 9.6, so in row 32 the disk covers columns 23 to 41. Using the middle
      // would shift the disk by half a cell and break the agreement.
      const double dx = x - 0.5f * n, dy = y - 0.5f * n, r = float(radius) * n;
      const bool in = dx * dx + dy * dy <= r * r;
      g[(y * n + x) * 2] = in ? 0.25 : 1;
      g[(y * n + x) * 2 + 1] = in ? 0.5 : 0;
    }
  // A neighbour outside the grid is read as the nearest edge cell, which gives the clamp boundary.
  auto at = [&](const std::vector<double>& s, int x, int y, int c) {
    x = std::clamp(x, 0, int(n) - 1);
    y = std::clamp(y, 0, int(n) - 1);
    return s[(std::size_t(y) * n + x) * 2 + c];
  };
  for (std::uint32_t step = 0; step < steps; ++step) {
    for (int y = 0; y < int(n); ++y)
      for (int x = 0; x < int(n); ++x) {
        // The neighbour weights add up to 4 * 0.2 + 4 * 0.05 = 1, so a flat field has a Laplacian
        // of 0 and diffusion leaves it alone.
        double lap[2];
        for (int c = 0; c < 2; ++c)
          lap[c] = 0.2 * (at(g, x - 1, y, c) + at(g, x + 1, y, c) + at(g, x, y - 1, c) + at(g, x, y + 1, c)) +
                   0.05 * (at(g, x - 1, y - 1, c) + at(g, x + 1, y - 1, c) + at(g, x - 1, y + 1, c) +
                           at(g, x + 1, y + 1, c)) -
                   at(g, x, y, c);
        // Outside the disk A = 1 and B = 0, so the reaction term, the feed and the removal are all
        // 0 and the cell keeps its values until diffusion reaches it. Inside, uvv starts at 0.25 *
        // 0.5 * 0.5 = 0.0625.
        const double A = at(g, x, y, 0), B = at(g, x, y, 1), uvv = A * B * B;
        next[(std::size_t(y) * n + x) * 2] = std::clamp(A + dt * (Du * lap[0] - uvv + F * (1 - A)), 0.0, 1.0);
        next[(std::size_t(y) * n + x) * 2 + 1] = std::clamp(B + dt * (Dv * lap[1] + uvv - (F + k) * B), 0.0, 1.0);
      }
    g.swap(next);
  }
  return g;
}

TEST(ReactionDiffusionSimulation, GrayScottAgreesWithAnIndependentReference) {
  ReactionDiffusionParameters p;
  p.preset = "coral";
  // A uniform start without noise takes the image out of the seed, leaving the disk as the only
  // disturbance, just as in the reference.
  p.seedMode = "uniform";
  p.seedNoise = 0;
  p.centerSeed = true;
  p.centerSeedRadius = 0.15f;
  const auto s = settings_for(p, 64, 64, 100);
  auto run = run_reaction_simulation(s, gradient_image(64, 64), nullptr, {});
  ASSERT_TRUE(run.ok()) << run.error();
  // The reference gets the resolved rates rather than the record's, so preset lookup and clamping
  // cannot cause a difference here.
  const auto ref = gray_scott_reference(64, 100, s.feed, s.kill, s.diffusion_u, s.diffusion_v, s.dt, 0.15f);
  double worst = 0, spread = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    worst = std::max(worst, std::fabs(double(run->cells[i]) - ref[i]));
    spread = std::max(spread, std::fabs(ref[i] - ref[0]));
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_GT(spread, 0.1) << "the pattern has grown";

  // Without a seed the uniform state is a fixed point of the model.
  p.centerSeed = false;
  auto flat = run_reaction_simulation(settings_for(p, 9, 7, 300), gradient_image(9, 7), nullptr, {});
  ASSERT_TRUE(flat.ok());
  // Even indexes are U and odd ones V, so the untouched state reads 1, 0, 1, 0. Equality is exact,
  // because nothing may drift in 300 steps.
  for (std::size_t i = 0; i < flat->cells.size(); ++i) EXPECT_EQ(flat->cells[i], i % 2 ? 0.0f : 1.0f);
}

// Settings that touch most of the step: image seeding with noise, seed points, wrap, flow and
// modulation for Gray-Scott; the spiral start for FitzHugh-Nagumo.
std::vector<ReactionDiffusionParameters> varied_records() {
  ReactionDiffusionParameters gs;
  gs.seedMode = "random";
  gs.seedSeed = 77;
  gs.boundary = "wrap";
  gs.flowMode = "image";
  gs.flowStrength = 0.6f;
  gs.modulateMode = "feed_and_kill";
  gs.seedPoints = {{.x = 0.3f, .y = 0.4f, .radius = 0.2f, .polarity = 1}, {.x = 0.6f, .radius = 0.1f, .polarity = -1}};
  ReactionDiffusionParameters fn;
  fn.model = "fitzhugh_nagumo";
  fn.preset = "spiral";
  fn.boundary = "reflect";
  fn.dt = 0.1f;
  // The order matters: the cancellation test takes element 0 as its Gray-Scott record.
  return {gs, fn};
}

// Pairs of records that must seed alike (or not): the spiral start ignores every other seed, and a
// point of polarity 0 seeds like a positive one.
TEST(ReactionDiffusionSimulation, SeedsThatMustAgreeOrDiffer) {
  const std::uint32_t w = 21, h = 13;
  const Bytes src = gradient_image(w, h);
  // Three steps are few enough for the seed still to show in the cells, which the position checks
  // below rely on.
  auto cells = [&](const ReactionDiffusionParameters& p) {
    return run_reaction_simulation(settings_for(p, w, h, 3), src, nullptr, {}).value().cells;
  };
  ReactionDiffusionParameters spiral;
  spiral.model = "fitzhugh_nagumo";
  spiral.preset = "spiral";
  ReactionDiffusionParameters seeded = spiral;
  seeded.seedMode = "random";
  seeded.centerSeed = true;
  seeded.seedPoints = {{.x = 0.8f, .y = 0.8f, .radius = 0.3f, .polarity = -1}};
  EXPECT_TRUE(same_cells(cells(spiral), cells(seeded)));
  // Firing in the top left quarter, resting on the right.
  const auto s = cells(spiral);
  // The index is (y * width + x) * 2, the U value of a cell. On this 21 by 13 grid the three
  // checks read column 3, row 3, then column 16, row 3, then column 3, row 10: the lower left
  // rests as well as the right.
  EXPECT_GT(s[(3 * w + 3) * 2], 0.5f);
  EXPECT_LT(s[(3 * w + 16) * 2], -0.5f);
  EXPECT_LT(s[(10 * w + 3) * 2], -0.5f);

  ReactionDiffusionParameters point;
  point.seedPoints = {{.x = 0.5f, .y = 0.5f, .radius = 0.2f, .polarity = 1}};
  ReactionDiffusionParameters neutral = point, negative = point;
  neutral.seedPoints[0].polarity = 0;
  negative.seedPoints[0].polarity = -3;
  EXPECT_TRUE(same_cells(cells(point), cells(neutral)));
  EXPECT_FALSE(same_cells(cells(point), cells(negative)));
}

TEST(ReactionDiffusionSimulation, ResumingFromACheckpointEqualsOneRun) {
  const std::uint32_t w = 23, h = 17;
  const Bytes src = gradient_image(w, h);
  for (const auto& p : varied_records()) {
    ReactionCheckpoints store;
    // Leaves its state at step 1000 in the store, which the longer run below starts from.
    auto first = run_reaction_simulation(settings_for(p, w, h, 1000), src, &store, {});
    ASSERT_TRUE(first.ok());
    auto resumed = run_reaction_simulation(settings_for(p, w, h, 1200), src, &store, {});
    ASSERT_TRUE(resumed.ok());
    EXPECT_EQ(resumed->resumed_from, 1000u) << p.model;
    EXPECT_EQ(resumed->steps_run, 200u) << "the resume costs only the added steps";

    std::optional<Result<ReactionRun>> one;
    // An arena of one thread makes this run serial, while the runs above use the default
    // threading. The optional is there so the result can be filled in from inside the lambda.
    tbb::task_arena(1).execute([&] { one = run_reaction_simulation(settings_for(p, w, h, 1200), src, nullptr, {}); });
    ASSERT_TRUE(one->ok());
    EXPECT_EQ((*one)->steps_run, 1200u);
    EXPECT_TRUE(same_cells(resumed->cells, (*one)->cells)) << p.model << ": byte for byte, whatever the thread count";
    const auto s = settings_for(p, w, h, 1200);
    EXPECT_EQ(map_reaction_output(s, resumed->cells, src), map_reaction_output(s, (*one)->cells, src));

    // Another image is another simulation: nothing to resume.
    Bytes other = src;
    // Byte 5 is the green of the second pixel. One flipped bit must be enough to refuse the
    // checkpoint, even for the spiral record, whose start does not depend on the image seed.
    other[5] ^= 0x40;
    auto fresh = run_reaction_simulation(settings_for(p, w, h, 1200), other, &store, {});
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->resumed_from, 0u);
  }
}

TEST(ReactionDiffusionSimulation, CancellationAnswersCancelledAndKeepsTheLastWholeStep) {
  const std::uint32_t w = 19, h = 11;
  const Bytes src = gradient_image(w, h);
  const auto s = settings_for(varied_records()[0], w, h, 100);
  ReactionCheckpoints store;
  int asked = 0;
  // The walk asks between batches of steps, and the third question falls at step 16. Changing how
  // often it asks changes the step in the message and in the resume below.
  auto cancelled = run_reaction_simulation(s, src, &store, [&] { return ++asked == 3; });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "RENDER_CANCELLED:reaction_diffusion cancelled at step 16");

  auto resumed = run_reaction_simulation(s, src, &store, {});
  ASSERT_TRUE(resumed.ok());
  EXPECT_EQ(resumed->resumed_from, 16u);
  auto one = run_reaction_simulation(s, src, nullptr, {});
  EXPECT_TRUE(same_cells(resumed->cells, one->cells)) << "the checkpoint holds a whole step";

  // Through the CPU dispatcher a cancelled render answers so, never with its input or a half-run image.
  ScopedRenderThreadContext running({.generation = next_render_generation()});
  // The context above took its generation first, so this cancel applies to it. In the other order
  // the render would count as started after the cancel.
  cancel_all_renders();
  auto out = qv::testing::run_cpu_effect("reaction_diffusion", R"({"iterations":50})", src, w, h);
  ASSERT_FALSE(out.ok());
  // Cancelled before the walk has begun, the message carries no step number.
  EXPECT_EQ(out.error(), "RENDER_CANCELLED:reaction_diffusion cancelled");
}

TEST(ReactionDiffusionEffect, RendersThroughTheDispatcherAtTheCanvasSize) {
  const Bytes src = gradient_image(17, 9);
  auto small =
      qv::testing::run_cpu_effect("reaction_diffusion", R"({"iterations":20,"outputMap":"uv_to_rgb"})", src, 17, 9);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->size(), src.size());
  EXPECT_NE(*small, src);
  // A canvas larger than the grid is simulated small and resampled back.
  const Bytes wide = gradient_image(600, 40);
  // The low setting limits the longer side to 512, so 600 is reduced, yet the output must have the
  // size of the canvas again.
  auto low = qv::testing::run_cpu_effect("reaction_diffusion", R"({"iterations":2,"simulationResolution":"low"})", wide,
                                         600, 40);
  ASSERT_TRUE(low.ok()) << low.error();
  EXPECT_EQ(low->size(), wide.size());

  // A zero side is answered with an empty picture, not with a size error.
  EXPECT_EQ(run_reaction_diffusion_effect({}, 0, 9, {}).value(), Bytes{});
  auto short_input = run_reaction_diffusion_effect(Bytes(17 * 9 * 4 - 1), 17, 9, {});
  ASSERT_FALSE(short_input.ok());
  EXPECT_EQ(short_input.error(), "Reaction-Diffusion input size mismatch: expected 612 bytes (17x9 RGBA), got 611");
}

TEST(ReactionDiffusionOutput, MapsFieldValuesAsDocumented) {
  // One cell: U, V and its source pixel.
  auto one = [](ReactionSettings s, float u, float v, std::array<std::uint8_t, 4> px) {
    // The settings are a copy, so making the grid a single cell here does not touch the caller's.
    s.width = s.height = 1;
    const auto out = map_reaction_output(s, {u, v}, Bytes(px.begin(), px.end()));
    return std::array<int, 4>{out[0], out[1], out[2], out[3]};
  };
  ReactionSettings base;
  base.composite = {1, 0.5f, 0};
  base.opacity = 1;
  // The table is a grey ramp in which entry i has the value i in each colour channel, so an output
  // level shows directly which entry was read.
  for (std::uint32_t i = 0; i < 256; ++i) base.colormap[i] = i | i << 8 | i << 16 | 0xFFu << 24;
  ReactionSettings falsecolor = base;
  falsecolor.output_mode = 5;
  // Entry 128 is 0.5 * 255 = 127.5 rounded up. The alpha of 128 comes from the field too, as the
  // source pixel has alpha 0.
  EXPECT_EQ(one(falsecolor, 1, 0.25f, {9, 9, 9, 0}), (std::array{128, 128, 128, 128}));
  falsecolor.fitzhugh_nagumo = true;
  EXPECT_EQ(one(falsecolor, 1, 0, {9, 9, 9, 0})[0], 139);
  falsecolor.invert_colormap = true;
  // Inverting reads the table from its other end: 255 - 139 = 116.
  EXPECT_EQ(one(falsecolor, 1, 0, {9, 9, 9, 0})[0], 255 - 139);

  ReactionSettings masked = base;
  masked.output_mode = 4;
  // The mask leaves the colour alone and acts on alpha, which becomes 0 where V is 0.
  EXPECT_EQ(one(masked, 1, 0, {10, 20, 30, 255}), (std::array{10, 20, 30, 0}));
  ReactionSettings tint = base;
  tint.output_mode = 3;
  tint.opacity = 0.5f;
  // Full V at opacity 0.5 over a transparent black pixel gives half the composite colour: 255 *
  // 0.5 rounds to 128, 127.5 * 0.5 = 63.75 to 64, and alpha to 128. Where V is 0, the next check
  // expects the source unchanged.
  EXPECT_EQ(one(tint, 1, 1, {0, 0, 0, 0}), (std::array{128, 64, 0, 128}));
  EXPECT_EQ(one(tint, 1, 0, {10, 20, 30, 255}), (std::array{10, 20, 30, 255}));
  // Opacity 0 keeps the source colour of the edges and relief maps.
  for (std::uint32_t mode : {6u, 8u}) {
    ReactionSettings s = base;
    s.output_mode = mode;
    s.opacity = 0;
    EXPECT_EQ(one(s, 0.3f, 0.7f, {10, 20, 30, 255}), (std::array{10, 20, 30, 255})) << mode;
  }
  ReactionSettings inverted = base;
  inverted.invert_output = true;
  // Only the colour is inverted: 1 - 0.2 = 0.8 gives 204, while alpha still follows V at 0.2 * 255
  // = 51.
  EXPECT_EQ(one(inverted, 1, 0.2f, {0, 0, 0, 0}), (std::array{204, 204, 204, 51}));
}

}  // namespace
}  // namespace qv::effects
