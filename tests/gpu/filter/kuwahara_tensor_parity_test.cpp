// The structure tensor on the GPU (Sobel products, then the scalar blur) against the CPU's, and the
// orientation both give on straight edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "../gpu_fixture.hpp"
#include "effects/filter/structure_tensor.hpp"
#include "gpu/filter/kuwahara_kernel.hpp"
#include "gpu/layer_buffer.hpp"
#include "utils/bytes.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// A step edge: dark where `side(x, y) <= 0`, bright elsewhere, with a little grain so the blur
// has something to carry.
Bytes edge_image(uint32_t w, uint32_t h, const std::function<int(int, int)>& side) {
  Bytes px(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[(size_t(y) * w + x) * 4 + c] = uint8_t((side(int(x), int(y)) > 0 ? 210 : 40) + (x * 3 + y * 5 + c) % 7);
  return px;
}

std::vector<float> download(const GpuContext& ctx, const BufferHandle& b, size_t count) {
  auto bytes = read_back_gpu_buffer(ctx, b, count * 4, "test.kuwahara_tensor");
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  std::vector<float> out(count);
  if (bytes.ok()) std::memcpy(out.data(), bytes->data(), count * 4);
  return out;
}

// The ellipse's major axis lies along the edge, modulo a half turn, on both paths; the GPU's
// fields equal the CPU's within float rounding of products of sums near 10^6.
TEST_F(GpuTest, StructureTensorGivesTheEdgeOrientationOnBothPaths) {
  constexpr float kPi = 3.14159265f;
  constexpr uint32_t w = 33, h = 31;
  struct Edge {
    const char* name;
    std::function<int(int, int)> side;
    float along;
  };
  const Edge edges[] = {{"vertical", [](int x, int) { return x - 16; }, kPi / 2},
                        {"horizontal", [](int, int y) { return y - 15; }, 0},
                        {"rising diagonal", [](int x, int y) { return x - y - 1; }, kPi / 4},
                        {"falling diagonal", [](int x, int y) { return x + y - 31; }, 3 * kPi / 4}};
  for (const Edge& e : edges)
    for (float sigma : {0.2f, 1.5f, 4.0f}) {
      SCOPED_TRACE(std::string(e.name) + ", sigma " + std::to_string(sigma));
      const Bytes px = edge_image(w, h, e.side);
      const effects::StructureTensor cpu = effects::compute_structure_tensor(px, w, h, sigma);
      auto input = upload_layer_buffer(ctx(), px);
      ASSERT_TRUE(input.ok()) << input.error();
      auto encoder = CommandEncoder::create(ctx(), "test.kuwahara_tensor.enc");
      ASSERT_TRUE(encoder.ok()) << encoder.error();
      auto fields = encode_kuwahara_structure_tensor(registry(), ctx(), *encoder, *input, w, h, sigma);
      ASSERT_TRUE(fields.ok()) << fields.error();
      ASSERT_TRUE(submit(ctx(), std::move(*encoder)).ok());
      const size_t n = size_t(w) * h;
      const std::vector<float> gxx = download(ctx(), fields->gxx, n), gxy = download(ctx(), fields->gxy, n),
                               gyy = download(ctx(), fields->gyy, n);
      float scale = 1;
      for (size_t i = 0; i < n; ++i) scale = std::max({scale, std::abs(cpu.gxx[i]), std::abs(cpu.gyy[i])});
      for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(gxx[i], cpu.gxx[i], scale * 1e-5f) << "gxx at " << i;
        ASSERT_NEAR(gxy[i], cpu.gxy[i], scale * 1e-5f) << "gxy at " << i;
        ASSERT_NEAR(gyy[i], cpu.gyy[i], scale * 1e-5f) << "gyy at " << i;
      }
      // On the edge, in the middle of the picture.
      const size_t at = size_t(h / 2) * w + w / 2;
      const KuwaharaOrientation o = kuwahara_orientation(gxx[at], gxy[at], gyy[at]);
      EXPECT_NEAR(std::remainder(o.theta - e.along, kPi), 0.0f, 0.03f) << "theta " << o.theta;
      EXPECT_GT(o.anisotropy, 0.95f);
    }
}

}  // namespace
}  // namespace qv::gpu
