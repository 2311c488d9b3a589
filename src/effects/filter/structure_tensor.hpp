// The smoothed structure tensor of an image: per pixel the products of its luminance's Sobel
// gradient (gx², gx·gy, gy²), each blurred by the same Gaussian. Built on the CPU with a
// process-wide cache of the last four images, so a re-render of unchanged pixels at the same
// sigma skips the work; the anisotropic Kuwahara filter steers along it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv::effects {

struct StructureTensor {
  std::vector<float> gxx, gxy, gyy;  // width x height, row-major
};

// The cache key's sigma: pixels times 100, rounded half away from zero, negatives 0.
std::uint32_t structure_tensor_sigma_key(float sigma);

// `sigma` in pixels, already within 0.1..10.
StructureTensor compute_structure_tensor(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height, float sigma);

// In place; radius 0 or an empty field leaves it. Sigma 6 and above takes the GPU when there is one.
void gaussian_blur_scalar_field(std::vector<float>& field, std::uint32_t width, std::uint32_t height,
                                std::uint32_t radius, float sigma);

// How many tensors the cache holds (at most 4), for the tests.
std::size_t structure_tensor_cache_size();

}  // namespace qv::effects
