// The particle effect's simulated modes: their GPU block from the record, and every mode the
// raster draws rendered through the CPU dispatcher (the GPU-only lane: no CPU twin to agree with).
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "../cpu_effect_call.hpp"
#include "effects/particle/particle_raster_params.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Turns a JSON text into the parameters the way a caller would, through the parser and the reader.
// A text names only the fields a case cares about and the rest take their defaults.
ParticleParameters record(const std::string& json) {
  auto v = json::parse(json);
  EXPECT_TRUE(v.ok());
  auto p = particle_parameters_from_value(*v);
  EXPECT_TRUE(p.ok()) << json;
  return *p;
}

// Checks the conversion alone, with no device: names become codes, percentages and fractions
// become pixels, and numbers are brought into range.
TEST(ParticleRasterParams, NamesAndNumbersBecomeTheBlock) {
  const gpu::ParticleParams sand = scatter_simulation_gpu_params(record(R"({"effectType":"sand"})"), 1000, 800);
  EXPECT_EQ(sand.mode, 1u);
  EXPECT_FLOAT_EQ(sand.particle_size, 4.8f);  // 0.6 % of 800
  EXPECT_FLOAT_EQ(sand.density, 0.55f);
  EXPECT_EQ(sand.quality, 1u);
  // Cell max(4.8 x 5.25, 1.5) = 25.2 pixels, no border.
  EXPECT_EQ(sand.raster_grid_width, 40u);
  // 1000 / 25.2 is 39.7 and 800 / 25.2 is 31.7, so the frame takes 40 by 32 whole cells.
  EXPECT_EQ(sand.raster_grid_height, 32u);
  EXPECT_EQ(sand.raster_grid_padding, 0u);
  // The block holds the centre in pixels: half of 1000 and half of 800.
  EXPECT_FLOAT_EQ(sand.center_x, 500.0f);
  EXPECT_FLOAT_EQ(sand.center_y, 400.0f);

  // Codes expected for each choice of names. The pattern can change the mode: "orbit_trails" moves
  // an emitters record from 7 to 9, the mode of the trails effect. Unknown names fall back without
  // an error: the preset "nothing" gets mode 1, as sand does, and "Orb" does not get the 3 that
  // "orb" gets.
  const struct {
    const char* json;
    std::uint32_t mode, shape, weather, trail;
  } modes[] = {
      {R"({"effectType":"emitters"})", 7, 1, 0, 0},
      {R"({"effectType":"emitters","emitterPattern":"orbit_trails"})", 9, 1, 0, 3},
      {R"({"effectType":"emitters","emitterPattern":"snow","weatherPattern":"ash"})", 7, 1, 1, 0},
      {R"({"effectType":"field","fieldPreset":"quantum"})", 2, 3, 0, 0},
      {R"({"effectType":"field","fieldPreset":"nothing"})", 1, 1, 0, 0},
      {R"({"effectType":"flow"})", 3, 6, 0, 0},
      {R"({"effectType":"dust","particleShape":"orb"})", 5, 3, 0, 0},
      {R"({"effectType":"faraday_liquid"})", 11, 2, 0, 0},
      {R"({"effectType":"magnetic_filings","particleShape":"Orb"})", 10, 6, 0, 0},
      {R"({"effectType":"trails","trailPattern":"neon_ribbons","weatherPattern":"bubbles"})", 9, 1, 5, 1},
  };
  for (const auto& m : modes) {
    const auto g = scatter_simulation_gpu_params(record(m.json), 64, 48);
    EXPECT_EQ(g.mode, m.mode) << m.json;
    EXPECT_EQ(g.particle_shape, m.shape) << m.json;
    EXPECT_EQ(g.weather_pattern, m.weather) << m.json;
    EXPECT_EQ(g.trail_pattern, m.trail) << m.json;
  }

  // Phase keeps only its fraction: -0.25 wraps to 0.75 and 3.5 to 0.5. 2.0000001 is nearer to 2
  // than to the next float, so it wraps to exactly 0. Frequency is held between 0.25 and 24, with
  // 4 when absent. Quality is case-sensitive, and "Ultra" falls back to 1.
  const struct {
    const char* json;
    float phase, frequency;
    std::uint32_t quality;
  } numbers[] = {
      {R"({"effectType":"sand","phase":2.0000001,"frequency":0})", 0.0f, 0.25f, 1},
      {R"({"effectType":"sand","phase":-0.25,"frequency":100,"quality":"Ultra"})", 0.75f, 24.0f, 1},
      {R"({"effectType":"sand","phase":3.5,"quality":"ultra"})", 0.5f, 4.0f, 3},
  };
  for (const auto& n : numbers) {
    const auto g = scatter_simulation_gpu_params(record(n.json), 64, 48);
    EXPECT_FLOAT_EQ(g.phase, n.phase) << n.json;
    EXPECT_FLOAT_EQ(g.frequency, n.frequency) << n.json;
    EXPECT_EQ(g.quality, n.quality) << n.json;
  }

  // The specialist fields pad their grid; Faraday liquid has none.
  const auto filings = scatter_simulation_gpu_params(
      record(R"({"effectType":"magnetic_filings","particleSize":4,"particleSizeUnit":"px","density":1})"), 100, 50);
  // Cell max(4 x 1.85, 1.8) = 7.4; border ceil(88 / 7.4) + 10 = 22.
  EXPECT_EQ(filings.raster_grid_padding, 22u);
  // 100 / 7.4 is 13.5 and 50 / 7.4 is 6.8, so 14 by 7 cells cover the frame. The border of 22
  // counts on both sides, which adds 44 each way.
  EXPECT_EQ(filings.raster_grid_width, 14u + 44u);
  EXPECT_EQ(filings.raster_grid_height, 7u + 44u);
  const auto faraday = scatter_simulation_gpu_params(record(R"({"effectType":"faraday_liquid"})"), 100, 50);
  // A product of one stands for a grid of one by one, which leads to the single instance checked
  // next.
  EXPECT_EQ(faraday.raster_grid_width * faraday.raster_grid_height, 1u);
  EXPECT_EQ(gpu::particle_instance_count(faraday), 1u);

  // A tiny grain on a huge frame asks for more instances than a draw is given.
  const auto huge = scatter_simulation_gpu_params(
      record(R"({"effectType":"weather","particleSize":0.5,"particleSizeUnit":"px","density":1})"), 30000, 20000);
  // Proves that this input really goes over the limit, so the next line tests the cap and not a
  // count that happens to fit. The product is taken in 64 bits so that it cannot wrap.
  EXPECT_GT(std::uint64_t(huge.raster_grid_width) * huge.raster_grid_height * 2, std::uint64_t(1) << 24);
  EXPECT_EQ(gpu::particle_instance_count(huge), 1u << 24);
}

// The phase wraps as in the other block, -0.25 to 0.75. The centre is clamped to the frame before
// scaling, so 2 becomes 1 and then 64 pixels, and an opacity of 3 is held at 1.
TEST(ParticleRasterParams, PyroTakesTheRecordsConversionsWithoutAGrid) {
  const auto p = pyro_gpu_params(
      record(R"({"effectType":"pyro","pyroPattern":"fireworks","phase":-0.25,"centerX":2,"colorMode":"cool",)"
             R"("gradientSource":"node","quality":"high","opacity":3,"life":0.4})"),
      64, 48);
  EXPECT_EQ(p.width, 64u);
  EXPECT_EQ(p.height, 48u);
  EXPECT_EQ(p.pattern, 3u);
  EXPECT_EQ(p.color_mode, 2u);
  EXPECT_EQ(p.gradient_source, 3u) << "the node slot is the pyro kernel's heat";
  EXPECT_EQ(p.quality, 2u);
  EXPECT_FLOAT_EQ(p.phase, 0.75f);
  EXPECT_FLOAT_EQ(p.center_x, 64.0f);
  EXPECT_FLOAT_EQ(p.opacity, 1.0f);
  EXPECT_FLOAT_EQ(p.life, 0.4f);
  // The last pair checks the fallback: "Flame" with a capital is unknown and gets 0, the code of
  // "smoke_plume", not the 1 of "flame".
  for (const auto& [name, pattern] :
       {std::pair{"smoke_plume", 0u}, std::pair{"flame", 1u}, std::pair{"dust_blast", 4u}, std::pair{"Flame", 0u}})
    EXPECT_EQ(
        pyro_gpu_params(record(std::string(R"({"effectType":"pyro","pyroPattern":")") + name + "\"}"), 8, 8).pattern,
        pattern)
        << name;
}

// The table is 256 entries of four bytes, so the last entry starts at byte 1020.
TEST(ParticleRasterParams, TheColourTableIsTheGradientOnlyInGradientMode) {
  // Outside gradient mode the table stays all zero. The extra parentheses keep the comma inside
  // the template arguments from splitting the macro's arguments.
  EXPECT_EQ(build_scatter_gradient_lut(record(R"({"colorMode":"mono"})")), (std::array<std::uint8_t, 1024>{}));
  const auto lut =
      build_scatter_gradient_lut(record(R"({"colorMode":"gradient","palette":"custom","colorSpace":"rgb","stops":[)"
                                        R"({"position":0,"color":"#000000"},{"position":1,"color":"#ff0000"}]})"));
  // Black to red: the first entry black, the last red, both opaque.
  EXPECT_EQ(lut[0], 0);
  // Byte 3 of an entry is its alpha, so even the black end is opaque and differs from the zeroed
  // table above.
  EXPECT_EQ(lut[3], 255);
  EXPECT_EQ(lut[1020], 255);
  EXPECT_EQ(lut[1021], 0);
  EXPECT_EQ(lut[1023], 255);
}

// Makes an opaque test frame whose colour bytes vary: the first pixel is 11, 48, 85, 255. The
// frame is the same on each call, so two renders of it can be compared byte for byte.
Bytes picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = (i % 4 == 3) ? 255 : std::uint8_t(i * 37 + 11);
  return b;
}

// One process renders every mode: each case draws something, twice alike, and another seed
// draws something else. Without a device every mode fails with the text's wording, pyro with its
// own.
TEST(ParticleRaster, EveryRasterisedModeDrawsDeterministically) {
  // Both the device and the registry are needed to draw, so if either is absent the test expects
  // the error path.
  const bool gpu = gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok();
  const std::uint32_t w = 48, h = 32;
  const Bytes in = picture(w, h);
  // Fields shared by all the cases. Size is in pixels so that it does not shrink with this small
  // frame, and the phase is fixed so that only the seed differs between runs. The trailing comma
  // lets a mode fragment follow directly.
  const std::string common = R"("density":1,"opacity":1,"particleSize":2,"particleSizeUnit":"px","phase":0.3,)";
  for (const char* mode : {
           R"("effectType":"sand")",
           R"("effectType":"quantum","particleShape":"orb")",
           R"("effectType":"flow","colorMode":"spectrum")",
           R"("effectType":"embers","particleShape":"spark","blendStyle":"add")",
           R"("effectType":"dust","particleShape":"mote","blendStyle":"screen")",
           R"("effectType":"field","fieldPreset":"sand","particleShape":"soft_disc","depth":1)",
           R"("effectType":"weather","weatherPattern":"rain")",
           R"("effectType":"weather","weatherPattern":"snow","colorMode":"gradient","palette":"duotone")",
           R"("effectType":"emitters","emitterPattern":"confetti")",
           R"("effectType":"emitters","emitterPattern":"bubbles")",
           R"("effectType":"trails","trailPattern":"comet","emission":1)",
           R"("effectType":"trails","trailPattern":"spark_streaks","emission":1)",
           R"("effectType":"trails","trailPattern":"neon_ribbons","emission":1,"quality":"high")",
           R"("effectType":"emitters","emitterPattern":"orbit_trails","emission":1)",
           R"("effectType":"cymatic_sand","frequency":3)",
           R"("effectType":"cymatic_sand","cymaticPattern":"bass_rings","looseGrains":1,"particleShape":"grain")",
           R"("effectType":"cymatic_sand","cymaticPattern":"subwoofer_buzz","drive":1)",
           R"("effectType":"cymatic_sand","cymaticPattern":"bessel_plate","colorMode":"gradient")",
           R"("effectType":"cymatic_sand","cymaticPattern":"interference_moire","waveMix":1)",
           R"("effectType":"magnetic_filings","coherence":0.8)",
           R"("effectType":"field","fieldPreset":"magnetic_filings","colorMode":"cool")",
           R"("effectType":"stipple_fields")",
           R"("effectType":"stipple_fields","stipplePattern":"radial_interference","fieldSource":"hybrid")",
           R"("effectType":"stipple_fields","stipplePattern":"vertical_strata","fieldSource":"source_luma")",
           R"("effectType":"faraday_liquid","depth":1,"glow":1)",
           R"("effectType":"field","fieldPreset":"faraday_liquid","colorMode":"gradient","gradientSource":"field")",
           R"("effectType":"pyro","centerY":0.8)",
           R"("effectType":"pyro","pyroPattern":"flame","centerY":0.9,"colorMode":"warm")",
           R"("effectType":"pyro","pyroPattern":"spark_shower","emission":1,"blendStyle":"add")",
           R"("effectType":"pyro","pyroPattern":"fireworks","spread":1,"colorMode":"gradient")",
           R"("effectType":"pyro","pyroPattern":"dust_blast","blendStyle":"screen")",
       }) {
    // Left open after the seed key: each run adds its own number and the closing brace.
    const std::string p = "{" + common + mode + R"(,"seed":)";
    auto a = qv::testing::run_cpu_effect("particle", p + "3}", in, w, h);
    if (!gpu) {
      ASSERT_FALSE(a.ok()) << mode;
      // Found by searching the fragment, which works as long as no other mode's fragment contains
      // the word "pyro".
      const bool pyro = std::string_view(mode).find("pyro") != std::string_view::npos;
      EXPECT_TRUE(a.error().starts_with(pyro ? "Pyro requires a GPU adapter: " : "Particle requires a GPU adapter: "))
          << a.error();
      // There is no picture to compare without a device, so the checks below are skipped but the
      // remaining modes still have their error text checked.
      continue;
    }
    ASSERT_TRUE(a.ok()) << mode << ": " << a.error();
    ASSERT_EQ(a->size(), in.size());
    // An effect that hands its input back unchanged would pass the repeat check below, so this
    // difference has to be tested on its own.
    EXPECT_NE(*a, in) << mode << " drew nothing";
    EXPECT_EQ(*a, *qv::testing::run_cpu_effect("particle", p + "3}", in, w, h)) << mode;
    // Shows that the seed reaches the drawing: without this, a mode that ignored it would still
    // count as deterministic.
    EXPECT_NE(*a, *qv::testing::run_cpu_effect("particle", p + "4}", in, w, h)) << mode;
  }
}

// A read-back that fails is the effect's error, never a transparent frame passed off as its
// result; a frame with a zero side is empty without a device.
TEST(ParticleRaster, AFailedReadBackIsAnErrorAndAnEmptyFrameStaysEmpty) {
  // Comes before the skip below, so the empty-frame half also runs on machines without a device.
  for (const char* mode : {R"({"effectType":"pyro"})", R"({"effectType":"sand"})"}) {
    auto empty = qv::testing::run_cpu_effect("particle", mode, {}, 0, 100);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());
  }
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << gpu::shared_gpu_device().error();
  // A size that differs from the other test's, with both sides odd.
  const Bytes in = picture(17, 9);
  for (const auto& [mode, lane] : {std::pair{R"({"effectType":"pyro"})", "Pyro requires a GPU adapter: "},
                                   std::pair{R"({"effectType":"sand"})", "Particle requires a GPU adapter: "}}) {
    // Set inside the loop because the count is put back to zero after each run. It is two when the
    // device has timing enabled and one otherwise.
    gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
    auto out = qv::testing::run_cpu_effect("particle", mode, in, 17, 9);
    // Cleared before the assertions: a fatal one leaves the test at once, and a count left in this
    // shared state could make maps fail in later tests of the same process.
    gpu::test_seam::faults().failing_maps = 0;
    ASSERT_FALSE(out.ok()) << mode << " answered a frame";
    // The failure must carry the same opening words as a missing device, each lane with its own.
    EXPECT_TRUE(out.error().starts_with(lane)) << out.error();
  }
}

}  // namespace
}  // namespace qv::effects
