// The shared device for GPU tests, or a skip that names why there is none.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu::testing {

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  const GpuContext& ctx() const { return **shared_gpu_device(); }
  const GpuPipelineRegistry& registry() const { return **shared_gpu_registry(); }
};

// Random RGBA words where every fourth pixel has alpha 0 under non-zero colour.
std::vector<uint32_t> test_image(uint32_t width, uint32_t height, uint32_t seed);

std::vector<uint8_t> as_bytes(const std::vector<uint32_t>& words);
std::vector<uint32_t> as_words(const std::vector<uint8_t>& bytes);

// Largest per-channel difference between two images of equal size.
int max_channel_diff(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace qv::gpu::testing
