// The particle raster on the device: the composite's rules on hand-computed pixels, the input
// length it refuses, and the render target kept per size while no render in flight holds it.
#include "gpu/particle/particle_raster.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "../gpu_fixture.hpp"
#include "gpu/layer_buffer.hpp"

namespace qv::gpu::testing {
namespace {

// Half floats of the few values the cases use.
constexpr uint16_t H0 = 0, H125 = 0x3000, H25 = 0x3400, H5 = 0x3800;

uint32_t pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

std::vector<uint32_t> composite(const GpuContext& ctx, const GpuPipelineRegistry& registry, uint32_t blend_style,
                                float opacity, const std::vector<uint32_t>& source,
                                const std::vector<std::array<uint16_t, 4>>& texels) {
  ParticleParams p;
  p.width = uint32_t(source.size());
  p.height = 1;
  p.blend_style = blend_style;
  p.opacity = opacity;
  auto params = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(&p), sizeof p}, STORAGE, "test.params");
  auto input = upload_layer_buffer(ctx, as_bytes(source));
  auto target = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(texels.data()), texels.size() * 8}, STORAGE,
                                   "test.texels");
  auto out = create_buffer(ctx, source.size() * 4, kLayerUsage, "test.out");
  const auto* k = registry.find("particle_raster");
  EXPECT_NE(k, nullptr);
  auto group = create_bind_group(ctx, k->layout, {*params, *input, *target, *out}, "test.bg");
  EXPECT_TRUE(group.ok()) << group.error();
  auto enc = CommandEncoder::create(ctx, "test.enc");
  enc->dispatch(k->entry("composite_main"), *group, 1, 1, 1, "test.pass");
  EXPECT_TRUE(submit(ctx, std::move(*enc)).ok());
  auto back = download_layer_buffer(ctx, *out, source.size() * 4, p.width, 1);
  EXPECT_TRUE(back.ok()) << back.error();
  return as_words(*back);
}

// The layer holds premultiplied (0.25, 0.125, 0, 0.5): particle colour (0.5, 0.25, 0) at alpha
// 0.5, over the source (0.2, 0.4, 1) opaque, a transparent source, and a texel nothing covers.
TEST_F(GpuTest, TheCompositeBlendsTheParticleLayerByItsStyle) {
  const std::vector<uint32_t> source = {pack(51, 102, 255, 255), pack(0, 0, 0, 0), pack(9, 8, 7, 0)};
  const std::vector<std::array<uint16_t, 4>> texels = {{H25, H125, H0, H5}, {H25, H125, H0, H5}, {H5, H5, H5, H0}};
  const struct {
    uint32_t style;
    float opacity;
    uint32_t opaque, transparent;
  } cases[] = {
      // over: p a + s (1 - a) = (0.35, 0.325, 0.5)
      {0, 1.0f, pack(89, 83, 128, 255), pack(128, 64, 0, 128)},
      // add: min(s + p a, 1) = (0.45, 0.525, 1)
      {1, 1.0f, pack(115, 134, 255, 255), pack(128, 64, 0, 128)},
      // screen: s (1 - a) + (s + p - s p) a = (0.4, 0.475, 1)
      {2, 1.0f, pack(102, 121, 255, 255), pack(128, 64, 0, 128)},
      // opacity halves the alpha, never the colour: p 0.25 + s 0.75 = (0.275, 0.3625, 0.75)
      {0, 0.5f, pack(70, 92, 191, 255), pack(128, 64, 0, 64)},
  };
  for (const auto& c : cases) {
    const auto out = composite(ctx(), registry(), c.style, c.opacity, source, texels);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], c.opaque) << "style " << c.style << " opacity " << c.opacity;
    EXPECT_EQ(out[1], c.transparent) << "style " << c.style << " opacity " << c.opacity;
    EXPECT_EQ(out[2], source[2]) << "an uncovered pixel keeps its word, hidden colour too";
  }
  // Opacity 0 leaves every pixel as it was.
  EXPECT_EQ(composite(ctx(), registry(), 0, 0.0f, source, texels), source);
}

TEST_F(GpuTest, TheRasterRefusesAShortInputAndKeepsItsTargetPerSizeWhileNoRenderHoldsIt) {
  auto& renderer = **shared_particle_renderer();
  const std::array<uint8_t, 1024> palette{};
  ParticleParams p;
  p.mode = 1;
  p.density = 1;
  p.opacity = 1;
  p.particle_size = 2;
  const auto record = [&](CommandEncoder& enc, uint32_t w, uint32_t h, uint64_t bytes) {
    p.width = w;
    p.height = h;
    p.raster_grid_width = w / 6 + 1;
    p.raster_grid_height = h / 6 + 1;
    auto input = create_buffer_init(ctx(), std::vector<uint8_t>(bytes, 200), kLayerUsage, "test.in");
    return rasterize_particles_gpu(renderer, registry(), ctx(), enc, p, *input, palette);
  };
  // Recorded, submitted and retired: the next render may take the target again.
  const auto render = [&](uint32_t w, uint32_t h, uint64_t bytes) {
    auto enc = CommandEncoder::create(ctx(), "test.enc");
    auto out = record(*enc, w, h, bytes);
    EXPECT_TRUE(submit(ctx(), std::move(*enc)).ok());
    EXPECT_TRUE(wait_idle(ctx()).ok());
    return out;
  };
  auto short_input = render(8, 4, 100);
  ASSERT_FALSE(short_input.ok());
  EXPECT_EQ(short_input.error(), "gpu_particle: input 100 bytes does not match 8x4 RGBA");

  ASSERT_TRUE(render(8, 4, 128).ok());
  const RenderTarget* first = renderer.target.get();  // a copy would hold the target itself
  ASSERT_TRUE(render(8, 4, 128).ok());
  EXPECT_EQ(renderer.target.get(), first) << "the same size reuses the target";
  ASSERT_TRUE(render(12, 4, 192).ok());
  EXPECT_NE(renderer.target.get(), first);
  EXPECT_EQ(renderer.target->width, 12u);

  // Two renders in flight at one size draw into targets of their own.
  auto a = CommandEncoder::create(ctx(), "test.enc.a"), b = CommandEncoder::create(ctx(), "test.enc.b");
  ASSERT_TRUE(record(*a, 12, 4, 192).ok());
  const RenderTarget* held = renderer.target.get();
  ASSERT_TRUE(record(*b, 12, 4, 192).ok());
  EXPECT_NE(renderer.target.get(), held) << "the second render took the target the first one still draws into";
  EXPECT_TRUE(submit(ctx(), std::move(*a)).ok());
  EXPECT_TRUE(submit(ctx(), std::move(*b)).ok());
  EXPECT_TRUE(wait_idle(ctx()).ok());
}

}  // namespace
}  // namespace qv::gpu::testing
