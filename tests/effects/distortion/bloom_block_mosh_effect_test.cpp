// Bloom mosh and block mosh through the CPU dispatcher: the pass-through rules, the trail, the
// blocks and their bevel, seeds, limits and errors.
#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "effects/distortion/block_mosh.hpp"
#include "effects/distortion/bloom_mosh.hpp"

namespace qv {
namespace {

// Takes the whole JSON object, effectType included, since that key selects the effect inside the
// distortion group. The Result goes back unopened so the error tests can read its message.
Result<Bytes> mosh(const std::string& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect("distortion", parameters, in, w, h);
}

// Alpha grows with the column and each colour channel has its own row step, so a shifted pixel or
// a mixed-up channel shows in a byte comparison. Pixel (1, 1) is 29, 38, 47, 201.
Bytes picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        b[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(c == 3 ? 200 + x : (x * 20 + y * 9 * (c + 1)) % 256);
  return b;
}

TEST(MoshSetUp, UnitsAndLimits) {
  effects::BloomMoshParameters bloom;
  bloom.amountUnit = "pixels";
  bloom.bloomDecay = 0.2f;
  const auto s = effects::bloom_mosh_step_gpu_params(bloom, 400, 300);
  EXPECT_FLOAT_EQ(s.amount, 3.0f) << "every unit but px is a percentage";
  EXPECT_FLOAT_EQ(s.bloom_decay, 0.05f);
  EXPECT_EQ(std::pair(s.block_size, s.bevel), std::pair(0.0f, 0.0f));
  effects::BlockMoshParameters block;
  block.blockSize = 1;
  block.blockSizeUnit = "px";
  block.bevel = 4;
  const auto b = effects::block_mosh_step_gpu_params(block, 400, 300);
  // A 1 px block is raised to 2, and a bevel of 4 is held to 1.
  EXPECT_EQ(std::pair(b.block_size, b.bevel), std::pair(2.0f, 1.0f));
  block.blockSizeUnit = "%";
  block.blockSize = 5;
  // The percentage is of the shorter side: 5% of 300 is 15, where the width would give 20.
  EXPECT_FLOAT_EQ(effects::block_mosh_step_gpu_params(block, 400, 300).block_size, 15.0f);
}

TEST(RunMoshEffects, PassThroughTrailAndSeeds) {
  const Bytes in = picture(12, 10);
  for (const char* id : {"bloom_mosh", "block_mosh"}) {
    // The object stays open here; each suffix starts with a comma and brings the closing brace.
    const std::string head = std::string(R"({"effectType":")") + id + "\"";
    // The third case needs both zeros: with the trail off, the bevel alone would still shade block
    // mosh's picture.
    for (const char* unchanged : {R"(,"iterations":0})", R"(,"amount":0})", R"(,"trailStrength":0,"bevel":0})"}) {
      auto out = mosh(head + unchanged, in, 12, 10);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(*out, in) << id << unchanged;
    }
    // The bevel is off so that a difference can only come from displaced samples, not from
    // shading.
    auto moved = mosh(head + R"(,"amount":20,"trailStrength":1,"bevel":0})", in, 12, 10);
    ASSERT_TRUE(moved.ok());
    EXPECT_NE(*moved, in) << id << " moves along the edges";
    const std::string perlin = head + R"(,"mode":"perlin","amount":2,"amountUnit":"px","noiseScale":30,"noiseSeed":)";
    const Bytes a = *mosh(perlin + "1}", in, 12, 10);
    EXPECT_EQ(a, *mosh(perlin + "1}", in, 12, 10));
    EXPECT_NE(a, *mosh(perlin + "2}", in, 12, 10)) << id;
    EXPECT_TRUE(
        mosh(head + R"(,"iterations":1000,"amount":1e30,"noiseScale":-3,"flow":1e30,"blockSize":1e30})", in, 12, 10)
            .ok());
  }
  // A flat picture has no edges: the field is zero and the trail blends a pixel with itself.
  const Bytes flat(12 * 10 * 4, 128);
  EXPECT_EQ(*mosh(R"({"effectType":"bloom_mosh","amount":30})", flat, 12, 10), flat);
}

TEST(RunMoshEffects, BlocksAreBevelledTopLeftLit) {
  // Mid-grey leaves room for the shading both ways, 218 at the brightest and 83 at the pixel
  // checked below, so no clamp hides a wrong value.
  const Bytes flat(8 * 8 * 4, 128);
  auto out = mosh(R"({"effectType":"block_mosh","blockSize":4,"blockSizeUnit":"px","bevel":1,"iterations":1,)"
                  R"("trailStrength":0})",
                  flat, 8, 8);
  ASSERT_TRUE(out.ok()) << out.error();
  // shade = bevel x 90 x ((0.5 - lx) + (0.5 - ly)) with lx, ly the place inside the block.
  EXPECT_EQ((*out)[0], 128 + 90);
  // Pixel (3, 3) has lx = ly = 3/4, so the shade is 90 x (-0.25 - 0.25) = -45.
  EXPECT_EQ((*out)[(3 * 8 + 3) * 4], 128 - 45);
  EXPECT_EQ((*out)[(4 * 8 + 4) * 4], 128 + 90) << "the next block starts lit again";
  EXPECT_EQ((*out)[3], 128) << "alpha is not shaded";
}

TEST(RunMoshEffects, SizeErrors) {
  auto bad = mosh(R"({"effectType":"bloom_mosh"})", Bytes(7), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Bloom Mosh: image size mismatch (expected 16 bytes for 2×2 RGBA, got 7)");
  bad = mosh(R"({"effectType":"block_mosh"})", Bytes(7), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Block Mosh: image size mismatch (7 vs 16)");
  // The buffer has the right 16 bytes here, which leaves the string given for bevel as the cause
  // of the error.
  bad = mosh(R"({"effectType":"block_mosh","bevel":"x"})", Bytes(16), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid block mosh parameters: ")) << bad.error();
}

}  // namespace
}  // namespace qv
