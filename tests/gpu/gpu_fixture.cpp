#include "gpu_fixture.hpp"

#include <cstdlib>
#include <cstring>

namespace qv::gpu::testing {

void GpuTest::SetUp() {
  const auto& device = shared_gpu_device();
  if (!device.ok()) GTEST_SKIP() << "skipped: " << device.error();
  const auto& reg = shared_gpu_registry();
  ASSERT_TRUE(reg.ok()) << reg.error();
}

std::vector<uint32_t> test_image(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(size_t(width) * height);
  for (size_t i = 0; i < px.size(); ++i) {
    px[i] = rng();
    if (i % 4 == 0) px[i] = (px[i] & 0x00FFFFFFu) | 0x00010101u;
  }
  return px;
}

std::vector<uint8_t> as_bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

std::vector<uint32_t> as_words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

int max_channel_diff(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 32; s += 8)
      worst = std::max(worst, std::abs(int((a[i] >> s) & 0xFF) - int((b[i] >> s) & 0xFF)));
  return worst;
}

}  // namespace qv::gpu::testing

// The Vulkan driver keeps allocations for the life of the process (the device is never torn
// down on purpose); the leak checker of sanitizer builds should not count them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp.so\nleak:libLLVM\nleak:libvulkan.so\n";
}
