// The particle effect's scatter through the CPU dispatcher (its kernel when there is a device,
// else its CPU twin): a move the text fixes exactly, the gap modes, what leaves the image as it
// is, and the errors of the other modes.
#include "effects/particle/pixel_scatter.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"

namespace qv::effects {
namespace {

Result<Bytes> particle(const std::string& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect("particle", parameters, in, w, h);
}

Bytes pixel_scatter_picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 29 + 3);
  return b;
}

// Gravity with an amount of one pixel moves every pixel one row down: the jitter's x part stays
// under half a pixel and its y part above it. The top row is a gap; the bottom row falls off.
TEST(PixelScatter, GravityOfOnePixelMovesEveryRowDownAndFillsTheGap) {
  const std::uint32_t w = 5, h = 4;
  const Bytes in = pixel_scatter_picture(w, h);
  const struct {
    const char* gap;
    std::uint8_t fill[4];  // the top row, or {} for the source
    bool source;
  } gaps[] = {{"transparent", {0, 0, 0, 0}, false}, {"black", {0, 0, 0, 255}, false}, {"source", {}, true}};
  for (const auto& g : gaps) {
    const std::string p = std::string(R"({"effectType":"scatter","scatterMode":"gravity","scatterAmount":1,)") +
                          R"("scatterAmountUnit":"px","spread":0,"seed":7,"gapMode":")" + g.gap + "\"}";
    auto out = particle(p, in, w, h);
    ASSERT_TRUE(out.ok()) << out.error();
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          const std::size_t at = (std::size_t(y) * w + x) * 4 + c;
          const std::uint8_t want = y > 0 ? in[at - w * 4] : g.source ? in[at] : g.fill[c];
          ASSERT_EQ((*out)[at], want) << g.gap << " at " << x << "," << y << " channel " << c;
        }
  }
}

TEST(PixelScatter, NothingMovesAndTheOtherModes) {
  const Bytes in = pixel_scatter_picture(6, 5);
  for (const char* still : {R"({"effectType":"scatter","reassembly":1})", R"({"effectType":"scatter","reassembly":3})",
                            R"({"effectType":"scatter","scatterAmount":0})",
                            R"({"effectType":"scatter","scatterAmount":-4,"scatterAmountUnit":"px"})",
                            R"({"effectType":"sand","density":0})", R"({"effectType":"pyro","opacity":0})"}) {
    auto out = particle(still, in, 6, 5);
    ASSERT_TRUE(out.ok()) << still << ": " << out.error();
    EXPECT_EQ(*out, in) << still;
  }
  const std::string seeded = R"({"effectType":"scatter","spread":1,"scatterAmount":2,"scatterAmountUnit":"px","seed":)";
  const Bytes a = *particle(seeded + "1}", in, 6, 5);
  EXPECT_EQ(a, *particle(seeded + "1}", in, 6, 5));
  EXPECT_NE(a, *particle(seeded + "2}", in, 6, 5));
  EXPECT_NE(a, in);
  const std::pair<const char*, const char*> errors[] = {
      {R"({"effectType":"Scatter"})", "Unknown particle sub-mode: Scatter"},
  };
  for (const auto& [p, error] : errors) {
    auto out = particle(p, in, 6, 5);
    ASSERT_FALSE(out.ok()) << p;
    EXPECT_EQ(out.error(), error);
  }
  auto bad = particle(R"({"effectType":"scatter"})", Bytes(7), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Particle: image size mismatch (expected 16 bytes for 2×2 RGBA, got 7)");
}

}  // namespace
}  // namespace qv::effects
