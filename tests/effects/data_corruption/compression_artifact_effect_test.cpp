// The compression effect through the CPU dispatcher: its presets and ranges, real JPEG damage,
// what it keeps of alpha, the large-image path and its errors.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../cpu_effect_call.hpp"
#include "effects/data_corruption/compression_artifact.hpp"

namespace qv {
namespace {

Result<Bytes> compress(const std::string& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect("data_corruption", parameters, in, w, h);
}

Bytes compression_artifact_effect_gradient(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 255 / std::max(w - 1, 1u));
      p[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
      p[2] = std::uint8_t((x * 7 + y * 13) % 256);
      p[3] = std::uint8_t(x * 11 + y);
    }
  return b;
}

int max_diff(const Bytes& a, const Bytes& b, bool with_alpha) {
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (with_alpha || i % 4 != 3) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

TEST(CompressionSettings, PresetsOverrideAndTheRecordIsHeldToItsRanges) {
  using effects::CompressionArtifactParameters;
  using effects::resolve_compression_settings;
  CompressionArtifactParameters p;
  p.preset = "extreme";
  p.mode = "jpeg";
  p.quality = 90;
  auto s = resolve_compression_settings(p);
  EXPECT_EQ(std::tuple(s.mode, s.quality, s.chroma_quality, s.passes, s.jitter, s.block_size),
            std::tuple(std::string("repeat"), 2, 2, 4u, 0u, 8u));
  p.preset = "Extreme";  // texts are exact: the record's own values
  p.quality = 0.4f;
  p.chromaQuality = 250;
  p.iterations = 0;
  p.blockJitter = 9;
  p.blockSize = 2;
  s = resolve_compression_settings(p);
  EXPECT_EQ(std::tuple(s.mode, s.quality, s.chroma_quality, s.passes, s.jitter, s.block_size),
            std::tuple(std::string("jpeg"), 1, 100, 1u, 7u, 4u));
  p.iterations = 50;
  p.blockSize = 100;
  p.quality = 100.6f;
  s = resolve_compression_settings(p);
  EXPECT_EQ(std::tuple(s.quality, s.passes, s.block_size), std::tuple(100, 20u, 64u));
}

TEST(RunCompressionEffect, RealJpegDamageKeepsAlpha) {
  const Bytes in = compression_artifact_effect_gradient(24, 16);
  auto fine = compress(R"({"effectType":"compression","quality":100})", in, 24, 16);
  auto coarse = compress(R"({"effectType":"compression","quality":1})", in, 24, 16);
  ASSERT_TRUE(fine.ok() && coarse.ok());
  EXPECT_LE(max_diff(*fine, in, false), 8) << "quality 100 is close to the picture";
  EXPECT_GT(max_diff(*coarse, in, false), max_diff(*fine, in, false)) << "quality 1 damages it more";
  for (const char* mode : {"jpeg", "repeat", "block_jitter", "jpeg_chroma_shift", "custom"}) {
    const std::string p = std::string(R"({"effectType":"compression","quality":20,"iterations":3,"blockJitter":3,)") +
                          R"("chromaQuality":5,"mode":")" + mode + "\"}";
    auto out = compress(p, in, 24, 16);
    ASSERT_TRUE(out.ok()) << mode << ": " << out.error();
    for (std::size_t i = 3; i < in.size(); i += 4) ASSERT_EQ((*out)[i], in[i]) << mode << " keeps alpha";
    EXPECT_EQ(*out, *compress(p, in, 24, 16)) << mode << " is repeatable";
  }
  // Block flattening replaces alpha by the block means: one 8 x 8 block of alphas 0..63.
  Bytes block(8 * 8 * 4, 100);
  for (std::size_t i = 0; i < 64; ++i) block[i * 4 + 3] = std::uint8_t(i);
  auto flat = compress(R"({"effectType":"compression","mode":"block_size_override","blockSize":8})", block, 8, 8);
  ASSERT_TRUE(flat.ok());
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ((*flat)[i * 4 + 3], 31) << i;  // 2016 / 64, truncated
  // A 3-pixel-wide picture shifts by the jitter modulo its sides.
  EXPECT_TRUE(compress(R"({"effectType":"compression","preset":"phase_glitch"})",
                       compression_artifact_effect_gradient(3, 2), 3, 2)
                  .ok());
}

// Flat planes survive a quality-100 round trip, so the chroma mode shows the colour conversion
// alone, in single precision: (0, 36, 12) has a luma of exactly 22.5, which rounds to 23 (in
// double precision the sum lands just below the half and the colour comes back darker).
TEST(RunCompressionEffect, ChromaPlanesConvertInSinglePrecisionWithHalvesAwayFromZero) {
  const struct {
    std::uint8_t in[4], out[4];
  } cases[] = {
      {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{255, 0, 0, 200}, {254, 0, 0, 200}},  // Cr 255.5 clamps: the gamut edge is not lossless
      {{0, 36, 12, 0}, {1, 36, 12, 0}},      // transparent: alpha stays 0
  };
  for (const auto& c : cases) {
    Bytes in(16 * 16 * 4);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = c.in[i % 4];
    auto out = compress(R"({"effectType":"compression","mode":"jpeg_chroma_shift","quality":100,"chromaQuality":100})",
                        in, 16, 16);
    ASSERT_TRUE(out.ok()) << out.error();
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ((*out)[i], c.out[i % 4]) << int(c.in[1]) << " at " << i;
  }
}

TEST(RunCompressionEffect, LargeImagesEmptyImagesAndErrors) {
  const Bytes wide = compression_artifact_effect_gradient(5000, 3);
  auto out = compress(R"({"effectType":"compression","quality":50})", wide, 5000, 3);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->size(), wide.size()) << "processed at 4096 x 2 and resampled back";
  auto empty = compress(R"({"effectType":"compression"})", Bytes{}, 0, 4);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto bad = compress(R"({"effectType":"compression"})", Bytes(15), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Compression input size mismatch: expected 16 bytes (2x2 RGBA), got 15");
  bad = compress(R"({"effectType":"compression","quality":"high"})", Bytes(16), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid compression parameters: ")) << bad.error();
}

}  // namespace
}  // namespace qv
