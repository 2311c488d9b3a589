/*
 * Covers the wavelet smear from parameter text to pixels. Rows of JSON check the reader, which
 * keeps odd values as given; the set-up test then checks how those values are limited and that the
 * integer lifting can be undone exactly. The last test runs whole pictures through the CPU
 * dispatcher by way of smear(), where exact lifting is what lets a smear of 0 return the input
 * byte for byte.
 */
#include "effects/data_corruption/wavelet_smear.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string smear_defaults =
    R"({"waveletLevels":2,"smearAmount":4.0,"smearAmountUnit":"%","smearDirection":0.0,"smearMode":"directional",)"
    R"("levelFalloff":0.5,"includeApprox":false,"seed":0})";

TEST(WaveletSmearParameters, ReadsAsGivenWithEveryDefault) {
  // Reading rounds 2.6 levels to 3 but keeps "PX", "Noise", a negative falloff and 0 levels as
  // they are; limits are applied when the settings are resolved.
  run_rows<WaveletSmearParameters>({
      reads("{}", AllContexts, smear_defaults),
      reads("[]", AllContexts, smear_defaults),
      reads(R"([2.6,4,"PX",90,"Noise",-0.5,true,7])", AllContexts,
            R"({"waveletLevels":3,"smearAmount":4.0,"smearAmountUnit":"PX","smearDirection":90.0,"smearMode":"Noise",)"
            R"("levelFalloff":-0.5,"includeApprox":true,"seed":7})"),
      reads(R"({"waveletLevels":0})", AllContexts, with(smear_defaults, {{"waveletLevels", "0"}})),
      fails(R"({"includeApprox":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"seed":{}})", FromTree, "expected numeric value"),
      fails(R"({"smearMode":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([2,4,"%",0,"directional",0.5,false,0,1])", FromValue,
            "invalid length 9, expected fewer elements in array"),
  });
}

// Puts the effect type in front of the given fields by dropping their opening brace; an empty
// object takes no comma.
Result<Bytes> smear(const std::string& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect(
      "data_corruption", R"({"effectType":"wavelet_smear")" + (parameters == "{}" ? "}" : "," + parameters.substr(1)),
      in, w, h);
}

Bytes wavelet_smear_picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 59 + i / 11);
  return b;
}

TEST(WaveletSmearSetUp, LevelsAmountAndLifting) {
  WaveletSmearParameters p;
  p.waveletLevels = 0;
  p.smearAmount = 10;
  p.levelFalloff = 7;
  p.smearMode = "Noise";
  const WaveletSmearSettings s = resolve_wavelet_smear_parameters(p, 300, 200);
  // 0 levels are raised to 1, 10 % of the shorter side 200 is 20 px, a falloff of 7 is held to 1,
  // and the capitalised "Noise" resolves to mode 0.
  EXPECT_EQ(std::tuple(s.levels, s.smear_px, s.level_falloff, s.smear_mode), std::tuple(1u, 20.0f, 1.0f, 0u));
  p.waveletLevels = 7;
  EXPECT_EQ(resolve_wavelet_smear_parameters(p, 300, 200).levels, 3u);
  // Odd runs: the unpaired value passes through and returns to its place.
  std::vector<std::int32_t> scratch;
  // The scratch buffer is shared by runs of different lengths, so leftovers from a longer run must
  // not matter.
  for (std::vector<std::int32_t> run : {std::vector<std::int32_t>{5, -3, 200, 7, 9}, {1, 2}, {4}}) {
    std::vector<std::int32_t> v = run;
    haar_forward_lift(v.data(), std::uint32_t(v.size()), scratch);
    if (run.size() == 5) {
      // Approximations come first, then details. The pair (5, -3) has detail -8 and approximation
      // 5 - 4 = 1; (200, 7) has detail -193 and approximation 200 - 97 = 103, so the half is
      // rounded down, not toward zero. The unpaired 9 follows the approximations.
      EXPECT_EQ(v, (std::vector<std::int32_t>{1, 103, 9, -8, -193}));
    }
    haar_inverse_lift(v.data(), std::uint32_t(v.size()), scratch);
    EXPECT_EQ(v, run);
  }
}

TEST(RunWaveletSmearEffect, NoDisplacementIsExactAndDetailMovesInItsBand) {
  // Odd sizes and single rows or columns leave unpaired values at some level, and these must come
  // back exactly too.
  for (auto [w, h] : {std::pair{9u, 7u}, {1u, 1u}, {1u, 6u}, {5u, 1u}})
    for (const char* p :
         {R"({"smearAmount":0,"waveletLevels":3})", R"({"smearAmount":0,"smearMode":"noise","includeApprox":true})"}) {
      const Bytes in = wavelet_smear_picture(w, h);
      auto out = smear(p, in, w, h);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(*out, in) << p << " " << w << "x" << h;
    }
  // One row (10, 20, 100, 140): details (10, 40) move one place right within their band, giving
  // (10, 10); the second pair rebuilds from its approximation 120 as (115, 125).
  const Bytes row = {10, 0, 0, 1, 20, 0, 0, 2, 100, 0, 0, 3, 140, 0, 0, 4};
  auto moved = smear(R"({"waveletLevels":1,"smearAmount":1,"smearAmountUnit":"px","smearDirection":0})", row, 4, 1);
  ASSERT_TRUE(moved.ok()) << moved.error();
  // The first place has no detail to its left and keeps 10, so the first pair still rebuilds as
  // (10, 20). Alpha stays 1 to 4.
  EXPECT_EQ(*moved, (Bytes{10, 0, 0, 1, 20, 0, 0, 2, 115, 0, 0, 3, 125, 0, 0, 4}));
  const Bytes in = wavelet_smear_picture(16, 12);
  const std::string noise = R"({"smearMode":"noise","smearAmount":20,"seed":)";
  EXPECT_EQ(*smear(noise + "3}", in, 16, 12), *smear(noise + "3}", in, 16, 12));
  // Another seed must give another picture, which shows that the noise mode reads it.
  EXPECT_NE(*smear(noise + "3}", in, 16, 12), *smear(noise + "4}", in, 16, 12));
  // An enormous smear must still run to the end; its pixels are not checked.
  EXPECT_TRUE(smear(R"({"smearAmount":1e38,"includeApprox":true,"waveletLevels":3})", in, 16, 12).ok());
  auto bad = smear("{}", Bytes(3), 1, 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Wavelet Smear: image size mismatch (expected 4 bytes for 1×1 RGBA, got 3)");
}

}  // namespace
}  // namespace qv::effects
