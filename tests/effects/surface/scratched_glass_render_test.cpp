// Scratched glass: the set-up's pass-through and units; on the CPU twin, the grooves' mask of all
// three layers read back through the scuff lift and held against the mask worked out here in
// double, the haze alone as its formula, transparent pixels kept; hostile parameters; the GPU
// entry's own error without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "../per_pixel_twin.hpp"
#include "effects/surface/scratched_glass.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Both the twin's frame and the loops below use this size: 3072 pixels, or 12288 bytes of RGBA.
constexpr std::uint32_t kScratchW = 64, kScratchH = 48;

// The set-up takes a record, so JSON goes through the real reader first. A failed read is recorded
// without ending the test, and the defaults are returned in its place so that callers never
// dereference an empty result. The text itself must parse, since value() is taken without a check.
ScratchedGlassParameters scratch_record(const std::string& json) {
  auto read = scratched_glass_parameters_from_value(json::parse(json).value());
  EXPECT_TRUE(read.ok());
  return read.ok() ? *read : ScratchedGlassParameters{};
}

// The set-up's result goes straight into the twin, so the test drives the same parameter block a
// run would get. The width and height must describe the buffer passed in, which is why the
// one-pixel case gives 1 and 1.
Bytes scratch_twin(const ScratchedGlassParameters& p, const Bytes& in, std::uint32_t w = kScratchW,
                   std::uint32_t h = kScratchH) {
  return qv::testing::per_pixel_twin(scratched_glass_per_pixel_params(p, w, h, 1), in);
}

// A flat grey leaves no detail that could be mistaken for an effect: wherever a sample is taken,
// it reads the same colour. The loop starts at byte 3 and steps by 4, so it touches alpha alone
// and makes the picture opaque.
Bytes flat_picture(std::uint8_t v) {
  Bytes b(std::size_t(kScratchW) * kScratchH * 4, v);
  for (std::size_t i = 3; i < b.size(); i += 4) b[i] = 255;
  return b;
}

// The table pins down when the set-up may skip the work. Zero density still runs if there is a
// haze of 0.01, and zero haze, roughness and refraction still run because the specular keeps its
// default of 0.6.
TEST(ScratchedGlassSetup, PassThroughAndUnits) {
  const struct {
    const char* json;
    bool unchanged;
  } cases[] = {
      {R"({"scratchHaze":0,"scratchDensity":0})", true},
      {R"({"scratchHaze":0,"scratchRoughness":0,"scratchRefraction":0,"scratchSpecular":0})", true},
      {R"({"scratchHaze":0.01,"scratchDensity":0})", false},
      {R"({"scratchHaze":0,"scratchRoughness":0,"scratchRefraction":0})", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    auto setup = scratched_glass_per_pixel_params(scratch_record(c.json), 200, 100, 1);
    // The result is dereferenced on the next line, so a failed set-up has to end the test here.
    ASSERT_TRUE(setup.ok()) << c.json;
    EXPECT_EQ(setup->kind == PerPixelSetup::Kind::Unchanged, c.unchanged) << c.json;
  }
  // One record pushes several fields past their limits at once. On a 200 x 100 frame the
  // refraction of 2 % is taken from the 100 px side and gives 2 px.
  auto setup = scratched_glass_per_pixel_params(
      scratch_record(R"({"scratchRefraction":2,"scratchDispersion":0.5,"scratchWidth":0.1,"scratchLength":0.2,)"
                     R"("scratchLengthUnit":"px","scratchAngle":90,"scratchDensity":3})"),
      200, 100, 1);
  const auto b = gpu::per_pixel_block<gpu::ScratchedGlassParams>(setup->params);
  EXPECT_FLOAT_EQ(b.refraction, 2.0f);
  EXPECT_FLOAT_EQ(b.dispersion, 0.85f);
  EXPECT_FLOAT_EQ(b.width, 0.35f);  // 0.1 % of 100 px is below the least width
  // A length of 0.2 px is raised to the least length of 1 px.
  EXPECT_EQ(b.groove_length, 1.0f);
  EXPECT_FLOAT_EQ(b.angle, 1.5707963f);
  // A density of 3 is held to 1.
  EXPECT_EQ(b.density, 1.0f);
}

// The unsigned products wrap modulo 2^32, so negative rows and segments hash as predictably as
// positive ones. Dividing by 2^32 in double is exact and keeps the result in [0, 1): the largest
// value is 4294967295 / 4294967296. The constants and the order of shifts must match the effect's
// hash, or every groove lands elsewhere.
double scratch_hash(int x, int y, std::uint32_t seed) {
  std::uint32_t h = std::uint32_t(x) * 0x27d4eb2du ^ std::uint32_t(y) * 0x165667b1u ^ seed * 0x9e3779b9u;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h / 4294967295.0;
}

// Needs e0 < e1, as their difference is the divisor. The clamp holds the result at 0 below e0 and
// at 1 above e1; between 0.84 and 1, an x of 0.92 gives t = 0.5 and a result of 0.5.
double scratch_smooth(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double scratch_lerp(double a, double b, double t) { return a + (b - a) * t; }

// The grooves' summed mask at a pixel centre, or NaN where a row or segment boundary is too near
// for float and double to agree on it.
double scratch_mask(double px, double py, double angle_deg, double density, double width_px, double length_px,
                    std::uint32_t seed) {
  double mask = 0;
  const double weights[] = {1, 0.58, 0.34};
  for (int L = 0; L < 3; ++L) {
    // Every layer hashes with its own seed, so the three sets of grooves are not copies of one
    // another. The sum may wrap, which is well defined for unsigned values.
    const std::uint32_t s = seed + std::uint32_t(L) * 1013904223u;
    // The factor L leaves layer 0 at exactly the given angle, while layer 1 turns by up to 0.12
    // radians either way and layer 2 by up to 0.24.
    const double angle = angle_deg * 0.017453292 + (scratch_hash(L, 17, s ^ 0x611a11u) - 0.5) * 0.24 * L;
    // Rotates the pixel into the layer's own axes: u runs along the grooves and v across them.
    const double u = px * std::cos(angle) + py * std::sin(angle), v = -px * std::sin(angle) + py * std::cos(angle);
    // For a width of 1.2 px, layer 0 draws a value between 0.888 and 1.776 px; deeper layers are
    // scaled up by 18 % per step.
    const double width = std::max(
        std::max(width_px, 0.35) * scratch_lerp(0.74, 1.48, scratch_hash(L, 31, s ^ 0x8a7f33u)) * (1 + 0.18 * L), 0.25);
    const double pitch = std::max(2.3 * width * (1 + 0.52 * L), 0.85);
    const double rows = v / pitch;
    // v can be negative after the rotation, so floor is needed: -0.3 belongs to row -1, where a
    // plain cast to int would put it in row 0.
    const int row = int(std::floor(rows));
    // This one draw is used twice, to decide whether the row has a groove and to shift that groove
    // within the row.
    const double r = scratch_hash(row, L, s ^ 0x4f6c95u);
    // Turns density into a share of rows. At 0.8 the threshold is 1.84 / 3.64, about 0.505, so
    // rows with r below about 0.48 have a full groove, those above about 0.53 have none, and the
    // narrow band between fades.
    const double cover = scratch_smooth(r - 0.025, r + 0.025, 2.3 * density / scratch_lerp(9, 2.3, density));
    // The groove's centre stays between 0.14 and 0.86 of the row's pitch, since r lies in [0, 1).
    const double distance = v - (row + 0.5 + 0.72 * (r - 0.5)) * pitch;
    // Full strength up to one width from the centre, nothing from 2.75 widths on. Only the pixel's
    // own row is evaluated, so a groove near the row's edge is cut off there and the mask can jump
    // at the boundary.
    const double profile = 1 - scratch_smooth(width, 2.75 * width, std::abs(distance));
    const double length = std::max(
        std::max(length_px, 1.0) * scratch_lerp(0.55, 1.9, scratch_hash(row, L + 83, s ^ 0x52dcebu)) * (1 + 0.22 * L),
        2.0);
    // The offset, up to 0.85 of a length either way, differs from row to row, so the segments'
    // ends do not line up across neighbouring rows.
    const double along = (u + (scratch_hash(row, L + 47, s ^ 0xd1b54au) - 0.5) * 1.7 * length) / length;
    const double chatter_at = u / std::max(3.5 * width, 1.0);
    // Just beside a whole number, float and double may floor to different cells and so draw
    // unrelated hashes. A value of 3.0015 is therefore given up as NaN, while 3.01 is compared.
    for (double at : {rows, along, chatter_at})
      if (std::abs(at - std::round(at)) < 2e-3) return std::nan("");
    const double t = along - std::floor(along);
    // One draw per segment, used both to admit the segment and to set its strength in the sum.
    const double h = scratch_hash(int(std::floor(along)), row, s ^ (0x7f4a7c15u + 193u * std::uint32_t(L)));
    // At density 0.8 the threshold is 0.836, so segments with h up to 0.796 are whole and those
    // from 0.876 on are missing.
    const double admitted = scratch_smooth(h - 0.04, h + 0.04, 0.42 + 0.52 * density);
    // The strength rises over the first 16 % of the segment and falls over the last 16 %, so
    // segments have soft ends.
    const double fade = scratch_smooth(0, 0.16, t) * (1 - scratch_smooth(0.84, 1, t));
    const double chatter = scratch_lerp(
        0.46, 1, scratch_hash(int(std::floor(chatter_at)), row, s ^ (0x3d20adeau + 331u * std::uint32_t(L))));
    // The factors multiply, so a zero in one of them, such as a row without a groove, removes this
    // layer and leaves the other two.
    mask += profile * fade * chatter * scratch_lerp(0.58, 1.22, h) * cover * admitted * weights[L];
  }
  // Overlapping layers can add up to more than 1, and the cap limits the lift to 18 levels.
  return std::min(mask, 1.0);
}

// Unlit, unrefracted, unhazed: the output is the input lifted by 18 x the mask, so the mask of
// every pixel reads back and is held against the grooves of all three layers.
TEST(ScratchedGlassRender, TheGroovesMaskReadsBackAsTheScuff) {
  // With 90 as the base the largest expected value is 108, so no result is clipped at 255 and the
  // mask stays readable.
  const Bytes in = flat_picture(90);
  // Width and length are in px so that the same numbers can be handed to scratch_mask below.
  // Angle, density, width, length and seed appear in both calls and have to be changed together.
  const Bytes out = scratch_twin(
      scratch_record(R"({"scratchAngle":25,"scratchDensity":0.8,"scratchWidth":1.2,"scratchWidthUnit":"px",)"
                     R"("scratchLength":20,"scratchLengthUnit":"px","scratchRoughness":1,"scratchRefraction":0,)"
                     R"("scratchSpecular":0,"scratchAmbient":1,"scratchHaze":0,"seed":7})"),
      in);
  int checked = 0, scratched = 0;
  for (std::uint32_t y = 0; y < kScratchH; ++y)
    for (std::uint32_t x = 0; x < kScratchW; ++x) {
      // Pixels are sampled at their centres, hence the half-pixel offsets.
      const double mask = scratch_mask(x + 0.5, y + 0.5, 25, 0.8, 1.2, 20, 7);
      if (std::isnan(mask)) continue;
      const std::uint8_t* o = &out[(std::size_t(y) * kScratchW + x) * 4];
      // The tolerance of 0.75 covers the rounding to a whole byte as well as the difference
      // between float and double.
      EXPECT_NEAR(o[0], 90 + 18 * mask, 0.75) << x << "," << y;
      EXPECT_EQ(o[0], o[1]);
      EXPECT_EQ(o[3], 255);
      ++checked;
      scratched += mask > 0.3;
    }
  // Guards the skipping above: at least 2765 of the 3072 pixels must really have been compared.
  // The two bounds after it demand a picture with both scratched and clear parts, so a mask that
  // is empty or full everywhere cannot pass.
  EXPECT_GT(checked, int(kScratchW * kScratchH) * 9 / 10);
  EXPECT_GT(scratched, 100);
  EXPECT_LT(scratched, int(kScratchW * kScratchH) * 2 / 3);
}

// No scratches, no roughness: only the haze, towards the tint by haze x tint alpha x 0.35;
// a fully transparent pixel is kept as it is.
TEST(ScratchedGlassRender, HazeAloneAndTransparentPixels) {
  Bytes in = qv::testing::coordinate_picture(kScratchW, kScratchH, 3, 5, 70);
  // Clears the alpha of pixel 9, whose four bytes start at offset 36.
  in[4 * 9 + 3] = 0;
  const Bytes out = scratch_twin(
      scratch_record(R"({"scratchDensity":0,"scratchRoughness":0,"scratchHaze":0.5,"scratchTint":[200,100,50,255]})"),
      in);
  EXPECT_EQ(Bytes(out.begin() + 36, out.begin() + 40), Bytes(in.begin() + 36, in.begin() + 40));
  // The tint's alpha of 255 counts as 1, so the amount is 0.175: a red of 0 moves towards 200 by
  // 35 levels.
  const double amount = 0.5 * 0.35, tint[] = {200, 100, 50};
  for (std::size_t i = 0; i < in.size(); i += 4) {
    if (i == 36) continue;
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(out[i + ch], in[i + ch] + (tint[ch] - in[i + ch]) * amount, 0.51) << i / 4;
    EXPECT_EQ(out[i + 3], in[i + 3]);
  }
}

// Only the result's size is checked here, because no particular colours are promised for such
// values. The same values are tried with the default units, with px units and on a single pixel.
TEST(ScratchedGlassRender, HostileParametersKeepThePictureWhole) {
  const Bytes in = qv::testing::coordinate_picture(kScratchW, kScratchH, 3, 5, 70);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float v : {nan, inf, -inf, 1e30f, -1e30f, 0.5f}) {
    SCOPED_TRACE(v);
    // A fresh record in each round brings back the default units, which the second half of the
    // loop overwrites.
    ScratchedGlassParameters p;
    p.scratchAngle = p.scratchDensity = p.scratchLength = p.scratchWidth = p.scratchRoughness = v;
    p.scratchRefraction = p.scratchDispersion = p.scratchHaze = p.scratchLightAngle = v;
    p.scratchSpecular = p.scratchAmbient = v;
    EXPECT_EQ(scratch_twin(p, in).size(), in.size());
    p.scratchLengthUnit = p.scratchWidthUnit = p.scratchRefractionUnit = "px";
    // Asks for full density in place of v, so the other extreme values are tried with the grooves
    // present.
    p.scratchDensity = 1;
    EXPECT_EQ(scratch_twin(p, in).size(), in.size());
    const Bytes one = {10, 20, 30, 40};
    EXPECT_EQ(scratch_twin(p, one, 1, 1).size(), 4u);
  }
  // Both this error and the empty result below are expected with or without a GPU, so the size
  // check and the empty frame have to be settled before a device is needed.
  EXPECT_EQ(run_scratched_glass_effect(Bytes(5), 1, 1, {}).error(), "Scratched Glass: image size mismatch (5 vs 4)");
  auto empty = run_scratched_glass_effect({}, 3, 0, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Runs the effect through its JSON entry. Without a device the test passes on the error text
// alone; with one, the device's picture is held against the CPU twin's.
TEST(ScratchedGlassRender, RunsOnTheDeviceOrFailsWithItsText) {
  const Bytes in = qv::testing::coordinate_picture(kScratchW, kScratchH, 3, 5, 70);
  auto out =
      qv::testing::run_cpu_effect("surface", R"({"effectType":"scratched_glass","seed":4})", in, kScratchW, kScratchH);
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Scratched Glass requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  const Bytes twin = scratch_twin(scratch_record(R"({"seed":4})"), in);
  ASSERT_EQ(out->size(), twin.size());
  std::size_t apart = 0;
  // Each comparison adds 0 or 1. A difference of one level is put down to rounding, and of the
  // 12288 bytes fewer than 122 may differ by more.
  for (std::size_t i = 0; i < twin.size(); ++i) apart += std::abs(int((*out)[i]) - int(twin[i])) > 1;
  EXPECT_LT(apart, twin.size() / 100);
  // Without this, a device run and a twin that both returned the input untouched would agree and
  // pass.
  EXPECT_NE(*out, in);
}

}  // namespace
}  // namespace qv::effects
