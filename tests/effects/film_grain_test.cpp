/*
 * Checks that the film grain record reads alike from objects and positional arrays, with its
 * defaults, its seed conversion and its error texts, and that overlarge numbers survive reading.
 */
#include "effects/film_grain.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../json/record_runner.hpp"
#include "json/text.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The members stand in the record's own order, because as_array turns this same text into the
// positional form.
const std::string kDefaults =
    R"({"intensity":0.15,"grainSize":0.1,"grainSizeUnit":"%","chromaticity":0.3,"seed":0,"monochrome":false,)"
    R"("weighting":"midtone"})";

TEST(FilmGrainParameters, ReadsAsGiven) {
  // A seed is rounded and held to 32 unsigned bits: 7.5 gives 8, -3 gives 0 and 5000000000 gives
  // 4294967295. Column 17 in the text error is the last letter of null.
  run_rows<FilmGrainParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads("[0.4]", AllContexts, with(kDefaults, {{"intensity", "0.4"}})),
      reads(as_array(kDefaults), AllContexts, kDefaults),
      reads(R"({"seed":7.5,"grainSizeUnit":"px","weighting":"shadows","monochrome":true})", AllContexts,
            with(kDefaults,
                 {{"grainSizeUnit", R"("px")"}, {"seed", "8"}, {"monochrome", "true"}, {"weighting", R"("shadows")"}})),
      reads(R"({"seed":5000000000})", AllContexts, with(kDefaults, {{"seed", "4294967295"}})),
      reads(R"({"seed":-3})", AllContexts, kDefaults),
      fails(as_array(kDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"monochrome":"true"})", FromTree, R"(invalid type: string "true", expected a boolean)"),
      fails(R"({"intensity":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"intensity":null})", FromText, "invalid type: null, expected f32 at line 1 column 17"),
      fails(R"({"seed":[1]})", FromTree, "expected numeric value"),
      fails("0.4", FromTree, "invalid type: floating point `0.4`, expected struct FilmGrainParameters"),
  });
}

// A number beyond the f32 range is kept as an infinity for the set-up to judge.
TEST(FilmGrainParameters, KeepsAnOverlargeNumberAsInfinity) {
  // 1e40 is finite as a double but exceeds the f32 limit of about 3.4e38. The sign is tested too,
  // since it must survive the narrowing.
  auto read = film_grain_parameters_from_value(json::parse(R"({"intensity":-1e40,"grainSize":1e40})").value());
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_TRUE(std::isinf(read->intensity) && read->intensity < 0);
  EXPECT_TRUE(std::isinf(read->grainSize) && read->grainSize > 0);
}

}  // namespace
}  // namespace qv::effects
