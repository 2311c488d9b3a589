// The pyro kernel on the device: each pattern draws, the phase loops, the rules of the per-pixel
// blend (opacity, alpha, white over full cover, quality), and renders in flight keep their own
// block.
#include "gpu/particle/pyro_kernel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "../gpu_fixture.hpp"
#include "gpu/layer_buffer.hpp"

namespace qv::gpu::testing {
namespace {

constexpr uint32_t W = 33, H = 31;

// Common starting point: a case states only the fields it changes. Colour mode and quality are not
// set here and keep the defaults of PyroParams.
PyroParams base(uint32_t pattern) {
  PyroParams p;
  p.width = W;
  p.height = H;
  p.pattern = pattern;
  p.seed = 7;
  p.phase = 0.35f;
  p.density = 1;
  p.particle_size = 2;
  p.opacity = 1;
  p.source_influence = 0.3f;
  p.center_x = W / 2.0f;
  p.center_y = H * 0.8f;
  p.angle = -90;
  p.gravity = p.turbulence = p.coherence = p.glow = p.speed = p.spread = p.trail_length = p.emission = p.life = 0.6f;
  return p;
}

class Pyro : public GpuTest {
 protected:
  // Built from a fixed seed, so renders within a test, and between tests, start from the same
  // picture. Every fourth pixel has alpha 0, which gives the alpha check below transparent pixels
  // to work on.
  const std::vector<uint32_t> source = test_image(W, H, 3);

  // Only records; the caller submits. The palette is gone once this returns, so its bytes must
  // have been taken over during recording.
  Result<GpuLayerBuffer> record(CommandEncoder& enc, const PyroParams& p, const BufferHandle& input) {
    const auto* k = registry().find("pyro");
    EXPECT_NE(k, nullptr);
    const std::array<uint8_t, 1024> palette{};
    return dispatch_pyro_kernel(*k, ctx(), enc, p, input, palette);
  }

  std::vector<uint32_t> render(const PyroParams& p) {
    auto input = upload_layer_buffer(ctx(), as_bytes(source));
    auto enc = CommandEncoder::create(ctx(), "test.enc");
    auto out = record(*enc, p, *input);
    EXPECT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(submit(ctx(), std::move(*enc)).ok());
    auto back = download_layer_buffer(ctx(), out->buffer, uint64_t(W) * H * 4, W, H);
    EXPECT_TRUE(back.ok()) << back.error();
    return as_words(*back);
  }
};

TEST_F(Pyro, EveryPatternDrawsLoopsWithThePhaseAndKeepsTheInputAlpha) {
  for (uint32_t pattern = 0; pattern < 5; ++pattern) {
    PyroParams p = base(pattern);
    const auto a = render(p);
    ASSERT_EQ(a.size(), source.size());
    EXPECT_NE(a, source) << "pattern " << pattern << " drew nothing";
    // The top byte of a word is alpha. Particles may raise it but must not lower it.
    for (size_t i = 0; i < a.size(); ++i)
      ASSERT_GE(a[i] >> 24, source[i] >> 24) << "pattern " << pattern << " at " << i;
    p.phase += 1;
    EXPECT_EQ(render(p), a) << "pattern " << pattern << ": one phase unit is one loop";
    // The phase is now 0.85, half a loop from the starting 0.35, so a pattern that ignored the
    // phase would be caught here.
    p.phase -= 0.5f;
    EXPECT_NE(render(p), a) << "pattern " << pattern << " does not move with the phase";
  }
}

TEST_F(Pyro, OpacityColourAndQualityFollowTheBlendRules) {
  PyroParams p = base(0);
  p.opacity = 0;
  EXPECT_EQ(render(p), source) << "opacity 0 copies the input";

  // White over the fireworks' opening flash, which covers its centre fully: white there and
  // opaque, glow off; another colour mode leaves it otherwise.
  p = base(3);
  p.phase = 0;
  p.center_x = 16;
  p.center_y = 15;
  p.color_mode = 6;
  p.glow = 0;
  // Word index 15 * 33 + 16 = 511, the middle pixel of the 33x31 picture and the centre set above.
  const size_t centre = 15 * W + 16;
  EXPECT_EQ(render(p)[centre], 0xFFFFFFFFu);
  p.color_mode = 2;
  EXPECT_NE(render(p)[centre], 0xFFFFFFFFu);

  // Quality low and medium share three octaves; high adds a fourth.
  p = base(0);
  p.quality = 0;
  const auto low = render(p);
  p.quality = 1;
  EXPECT_EQ(render(p), low);
  p.quality = 2;
  EXPECT_NE(render(p), low);
}

TEST_F(Pyro, RendersInFlightKeepTheirOwnBlockAndAShortInputIsRefused) {
  auto input = upload_layer_buffer(ctx(), as_bytes(source));
  // Both renders are recorded before either is submitted. With a shared parameter block, the
  // second recording would replace the values the first has yet to read.
  auto first = CommandEncoder::create(ctx(), "test.enc.a"), second = CommandEncoder::create(ctx(), "test.enc.b");
  auto a = record(*first, base(1), *input);
  auto b = record(*second, base(3), *input);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(submit(ctx(), std::move(*first)).ok());
  ASSERT_TRUE(submit(ctx(), std::move(*second)).ok());
  auto back = download_layer_buffer(ctx(), a->buffer, uint64_t(W) * H * 4, W, H);
  ASSERT_TRUE(back.ok()) << back.error();
  // The reference is the same pattern rendered alone, after both submissions.
  EXPECT_EQ(as_words(*back), render(base(1))) << "the second render overwrote the first one's block";

  // 100 bytes against the 33 * 31 * 4 = 4092 the picture needs. The refusal comes while recording,
  // and this encoder is never submitted.
  auto short_input = create_buffer_init(ctx(), std::vector<uint8_t>(100, 1), kLayerUsage, "test.short");
  auto enc = CommandEncoder::create(ctx(), "test.enc");
  auto refused = record(*enc, base(0), *short_input);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("gpu_pyro"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace qv::gpu::testing
