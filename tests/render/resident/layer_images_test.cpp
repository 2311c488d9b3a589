/*
 * Checks the side limit on layer image sizes and the moves of a layer image between CPU bytes and
 * a GPU buffer. A request for the variant an image already holds must hand back the same shared
 * pointer, while crossing to the other variant makes new storage with equal bytes. A read-back
 * that fails must leave the GPU image readable for the next call.
 */
#include "state/layer_images.hpp"

#include <gtest/gtest.h>

#include "gpu/layer_buffer.hpp"
#include "gpu/test_seam.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

TEST(ClampToMaxTextureSize, KeepsTheAspectWithinTheSideLimit) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // Both sides shrink by one factor and stay at least 1: 20000x10000 scales by 0.8192 to
  // 16384x8192, while 100000x3 would give a height of 0.49 and is held at 1.
  for (auto c : {Case{0, 5, 1, 5}, Case{16384, 16384, 16384, 16384}, Case{20000, 10000, 16384, 8192},
                 Case{16385, 1, 16384, 1}, Case{100000, 3, 16384, 1}, Case{3, 0, 3, 1}}) {
    auto [w, h] = clamp_to_max_texture_size(c.w, c.h);
    EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
  }
}

TEST_F(GpuTest, AVariantChangeCopiesAndASameVariantRequestShares) {
  const LayerImage cpu = testing::cpu_image(17, 9, 3);
  auto first = layer_image_to_gpu(cpu, ctx());
  auto second = layer_image_to_gpu(cpu, ctx());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->get(), second->get());
  EXPECT_NE((*first)->buffer, (*second)->buffer);

  const LayerImage gpu = make_gpu_layer_image(*first);
  auto same = layer_image_to_gpu(gpu, ctx());
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->get(), first->get());

  auto own = layer_image_to_cpu(cpu, ctx());
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->get(), std::get<std::shared_ptr<const Bytes>>(cpu.pixels).get());
  auto back = layer_image_to_cpu(gpu, ctx());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(**back, **own);
}

TEST_F(GpuTest, AFailedReadBackIsAnErrorAndTheNextOneReadsTheBytes) {
  const LayerImage gpu = testing::gpu_image(17, 9, 4);
  // Arms a single failure. The first read uses it up, so the second one runs undisturbed.
  gpu::test_seam::faults().failing_maps = 1;
  auto failed = layer_image_to_cpu(gpu, ctx());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("GPU readback failed for 17x9"), std::string::npos) << failed.error();

  EXPECT_EQ(gpu::test_seam::faults().failing_maps.load(), 0);
  auto again = layer_image_to_cpu(gpu, ctx());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(**again, testing::image_bytes(testing::cpu_image(17, 9, 4)));
}

}  // namespace
}  // namespace qv
