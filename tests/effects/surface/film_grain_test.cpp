/*
 * Covers film grain in three stages: reading the JSON record, resolving it into the kernel's
 * block, and running the effect on pixels. Reading is deliberately more permissive than set-up,
 * since an unknown weighting name or an infinite number passes the first stage and is left to the
 * second. The pixel test begins with results that need no device, then expects either grained
 * pixels or the missing-adapter error.
 */
#include "effects/surface/film_grain.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"

#include <cmath>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

const std::string kFilmGrainDefaults =
    R"({"intensity":0.15,"grainSize":0.1,"grainSizeUnit":"%","chromaticity":0.3,"seed":0,"monochrome":false,)"
    R"("weighting":"midtone"})";

TEST(FilmGrainParameters, ReadsAsGiven) {
  // Seven fields in order; as_array turns the defaults into the positional form, and its extra "0"
  // makes the eighth element that is refused. Seeds are made to fit: 7.5 becomes 8, -3 becomes 0
  // and 5000000000 becomes 4294967295. For the same null, reading from text adds a position, where
  // column 17 is the last letter of `null`.
  run_rows<FilmGrainParameters>({
      reads("{}", AllContexts, kFilmGrainDefaults),
      reads("[]", AllContexts, kFilmGrainDefaults),
      reads("[0.4]", AllContexts, with(kFilmGrainDefaults, {{"intensity", "0.4"}})),
      reads(as_array(kFilmGrainDefaults), AllContexts, kFilmGrainDefaults),
      reads(R"({"seed":7.5,"grainSizeUnit":"px","weighting":"shadows","monochrome":true})", AllContexts,
            with(kFilmGrainDefaults,
                 {{"grainSizeUnit", R"("px")"}, {"seed", "8"}, {"monochrome", "true"}, {"weighting", R"("shadows")"}})),
      reads(R"({"seed":5000000000})", AllContexts, with(kFilmGrainDefaults, {{"seed", "4294967295"}})),
      reads(R"({"seed":-3})", AllContexts, kFilmGrainDefaults),
      fails(as_array(kFilmGrainDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"monochrome":"true"})", FromTree, R"(invalid type: string "true", expected a boolean)"),
      fails(R"({"intensity":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"intensity":null})", FromText, "invalid type: null, expected f32 at line 1 column 17"),
      fails(R"({"seed":[1]})", FromTree, "expected numeric value"),
      fails("0.4", FromTree, "invalid type: floating point `0.4`, expected struct FilmGrainParameters"),
  });
}

// A number beyond the f32 range is kept as an infinity for the set-up to judge.
TEST(FilmGrainParameters, KeepsAnOverlargeNumberAsInfinity) {
  // 1e40 fits a double but not a float, whose largest value is about 3.4e38. Both signs are tried
  // because the infinity has to keep the sign.
  auto read = film_grain_parameters_from_value(json::parse(R"({"intensity":-1e40,"grainSize":1e40})").value());
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_TRUE(std::isinf(read->intensity) && read->intensity < 0);
  EXPECT_TRUE(std::isinf(read->grainSize) && read->grainSize > 0);
}

// Shorthand for texts known to be valid: both results are unwrapped unchecked, so a malformed text
// stops the test here without a useful message.
FilmGrainParameters grain(std::string_view text) {
  return std::move(film_grain_parameters_from_value(json::parse(text).value())).value();
}

TEST(FilmGrainSetUp, ResolvesCellWeightingAndNothingToDo) {
  auto setup =
      film_grain_per_pixel_params(grain(R"({"grainSize":10,"chromaticity":3,"weighting":"shadow"})"), 200, 100, 1);
  ASSERT_TRUE(setup.ok());
  // The cell is 10 % of 100, the chromaticity of 3 is held at 1, and "shadow" is passed to the
  // kernel as the number 2.
  const auto block = gpu::per_pixel_block<gpu::FilmGrainParams>(setup->params);
  EXPECT_EQ(setup->params.kernel_id, std::uint32_t(gpu::KernelId::FilmGrain));
  EXPECT_FLOAT_EQ(block.cell, 10);  // 10 % of the shorter side
  EXPECT_FLOAT_EQ(block.chromaticity, 1);
  EXPECT_FLOAT_EQ(block.weighting, 2);
  // Cells smaller than a pixel are raised to 1, whether they come from 0.4 px or from a negative
  // percentage.
  for (const char* small : {R"({"grainSize":0.4,"grainSizeUnit":"px"})", R"({"grainSize":-3})"}) {
    auto s = film_grain_per_pixel_params(grain(small), 200, 100, 1);
    EXPECT_FLOAT_EQ(gpu::per_pixel_block<gpu::FilmGrainParams>(s->params).cell, 1) << small;
  }
  // Zero intensity is decided before the weighting name is looked up, so the unknown "x" gives
  // Unchanged and not an error.
  EXPECT_EQ(film_grain_per_pixel_params(grain(R"({"intensity":0,"weighting":"x"})"), 9, 9, 1)->kind,
            PerPixelSetup::Kind::Unchanged);
  // The reader accepts "shadows" as any other string; the set-up is where it is refused, the known
  // name being "shadow".
  EXPECT_EQ(film_grain_per_pixel_params(grain(R"({"weighting":"shadows"})"), 9, 9, 1).error(),
            "Unknown weighting: shadows");
}

TEST(FilmGrainEffect, GrainsOnTheGpuOnly) {
  const std::uint32_t w = 17, h = 9;
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 37 % 251);
  // Zero intensity returns the input, and the size check below fails, before a device is asked
  // for, so both hold without a GPU.
  EXPECT_EQ(*run_film_grain_effect(px, w, h, grain(R"({"intensity":0})")), px);
  EXPECT_EQ(run_film_grain_effect(Bytes(5), 1, 1, grain("{}")).error(), "Film grain: image size mismatch (5 vs 4)");
  auto out =
      qv::testing::run_cpu_effect("surface", R"({"effectType":"film_grain","intensity":0.8,"monochrome":true})", px, w, h);
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Film grain requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_NE(*out, px);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // One grain for the three channels, where no channel clips; alpha kept.
    const int dr = int((*out)[i]) - int(px[i]);
    const int dg = int((*out)[i + 1]) - int(px[i + 1]);
    // A result of 0 or 255 may have been cut off, which would make the shifts of two channels
    // differ, so such pixels are left out. The permitted difference of 1 covers rounding each
    // channel to a byte.
    if ((*out)[i] % 255 != 0 && (*out)[i + 1] % 255 != 0) {
      EXPECT_LE(std::abs(dr - dg), 1) << i;
    }
    EXPECT_EQ((*out)[i + 3], px[i + 3]);
  }
  // Weight 0: black under "highlight" and white under "shadow" stay.
  const Bytes black(std::size_t(w) * h * 4, 0), white(std::size_t(w) * h * 4, 255);
  // Full intensity makes this strict: the smallest weight above zero could show up as a changed
  // byte.
  EXPECT_EQ(*run_film_grain_effect(black, w, h, grain(R"({"intensity":1,"weighting":"highlight"})")), black);
  EXPECT_EQ(*run_film_grain_effect(white, w, h, grain(R"({"intensity":1,"weighting":"shadow"})")), white);
}

}  // namespace
}  // namespace qv::effects
