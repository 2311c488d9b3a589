/*
 * Computes the smoothed products of an image's Sobel gradient and keeps recent results for reuse.
 * A request hashes the pixels and looks for an entry with the same hash, size and sigma key. On a
 * miss the luminance, the gradient products and their blurs are built in that order, and the
 * result is stored. The cache is one object shared between threads; its lock covers lookup and
 * insertion but not the build. Large sigmas try the GPU blur and fall back to the CPU rows.
 */
#include "effects/filter/structure_tensor.hpp"

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

#include "effects/row_loops.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/scalar_blur.hpp"
#include "utils/siphash.hpp"

namespace qv::effects {

namespace {

struct CacheEntry {
  std::uint64_t hash;
  std::uint32_t sigma_key, width, height;
  StructureTensor tensor;
  // Leaves out the tensor, so a key whose tensor is still empty can be compared with stored
  // entries.
  bool matches(const CacheEntry& o) const {
    return hash == o.hash && sigma_key == o.sigma_key && width == o.width && height == o.height;
  }
};

constexpr std::size_t kCacheEntries = 4;

struct TensorCache {
  std::mutex lock;
  std::list<CacheEntry> entries;  // least recently used first
};
TensorCache& cache() {
  static TensorCache c;
  return c;
}

std::uint64_t content_hash(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  SipHasher h = SipHasher::sip13();
  h.write_u64(pixels.size());
  h.write(pixels.data(), pixels.size());
  h.write_u64(width);
  h.write_u64(height);
  return h.finish();
}

StructureTensor build(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float sigma) {
  const std::size_t n = std::size_t(w) * h;
  std::vector<float> lum(n);
  for_row_bands(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t(y0) * w; i < std::size_t(y1) * w; ++i)
      lum[i] = 0.2126f * float(px[i * 4]) + 0.7152f * float(px[i * 4 + 1]) + 0.0722f * float(px[i * 4 + 2]);
  });
  StructureTensor t{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  for_row_bands(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      // Rows and columns past the border repeat the border pixel. In a one-row image up, mid and
      // down are the same row, so gy is 0.
      const std::size_t up = std::size_t(y > 0 ? y - 1 : 0) * w, mid = std::size_t(y) * w,
                        down = std::size_t(std::min(y + 1, h - 1)) * w;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t l = x > 0 ? x - 1 : 0, r = std::min(x + 1, w - 1);
        // The Sobel sums are not normalised: a step from 0 to 255 between the left and right
        // columns gives gx = 4 x 255 = 1020.
        const float gx =
            (lum[up + r] + 2 * lum[mid + r] + lum[down + r]) - (lum[up + l] + 2 * lum[mid + l] + lum[down + l]);
        const float gy =
            (lum[down + l] + 2 * lum[down + x] + lum[down + r]) - (lum[up + l] + 2 * lum[up + x] + lum[up + r]);
        t.gxx[mid + x] = gx * gx;
        t.gxy[mid + x] = gx * gy;
        t.gyy[mid + x] = gy * gy;
      }
    }
  });
  // Three sigmas to each side, rounded up: sigma 1.5 gives 4.5, so 5.
  const std::uint32_t radius = std::uint32_t(std::ceil(3.0f * sigma));
  for (auto* field : {&t.gxx, &t.gxy, &t.gyy}) gaussian_blur_scalar_field(*field, w, h, radius, sigma);
  return t;
}

// Writes the field only after both passes succeed, so on false the caller still has its input for
// the CPU. The radius comes from the weights made here, under the cap, not from the caller.
bool blur_on_gpu(std::vector<float>& field, std::uint32_t w, std::uint32_t h, float sigma) {
  const auto& device = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!device.ok() || !registry.ok()) return false;
  const gpu::KernelPipelines* kernel = (*registry)->find("scalar_blur");
  if (!kernel) return false;
  const gpu::BlurWeights weights = gpu::gaussian_blur_weights(sigma, gpu::kAxisBlurRadiusCap);
  auto across = gpu::run_gpu_scalar_blur(*kernel, **device, {w, h, weights.radius, 0}, field, weights.weights);
  if (!across.ok()) return false;
  auto down = gpu::run_gpu_scalar_blur(*kernel, **device, {w, h, weights.radius, 1}, *across, weights.weights);
  if (!down.ok()) return false;
  field = std::move(*down);
  return true;
}

}  // namespace

std::uint32_t structure_tensor_sigma_key(float sigma) {
  const float key = std::round(sigma * 100.0f);
  // The comparison sends NaN to 0, and the cap is the largest float below 2^32, so the cast cannot
  // overflow. Sigma 1.234 gives 123.
  return key > 0 ? std::uint32_t(std::min(key, 4294967040.0f)) : 0;
}

void gaussian_blur_scalar_field(std::vector<float>& field, std::uint32_t w, std::uint32_t h, std::uint32_t radius,
                                float sigma) {
  if (w == 0 || h == 0 || radius == 0) return;
  if (sigma >= 6.0f && blur_on_gpu(field, w, h, sigma)) return;
  // The floor keeps the centre tap from being 0 / 0 at sigma 0; there it weighs 1 and the others
  // underflow to 0, so the field comes through as it was.
  const float d = 2.0f * std::max(sigma * sigma, 1e-6f);
  std::vector<float> weights(std::size_t(radius) * 2 + 1);
  float sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const float t = float(std::int64_t(i) - std::int64_t(radius));
    weights[i] = std::exp(-(t * t) / d);
    sum += weights[i];
  }
  if (sum > 0)
    for (float& v : weights) v /= sum;
  std::vector<float> across(field.size(), 0.0f), down(field.size(), 0.0f);
  for_row_bands(h, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::scalar_blur_cpu_rows({w, h, radius, 0}, weights, field.data(), across.data(), y0, y1);
  });
  for_row_bands(h, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::scalar_blur_cpu_rows({w, h, radius, 1}, weights, across.data(), down.data(), y0, y1);
  });
  field = std::move(down);
}

StructureTensor compute_structure_tensor(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height, float sigma) {
  if (width == 0 || height == 0) return {};
  CacheEntry key{content_hash(pixels, width, height), structure_tensor_sigma_key(sigma), width, height, {}};
  TensorCache& c = cache();
  {
    std::lock_guard<std::mutex> hold(c.lock);
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
      if (it->matches(key)) {
        // A hit becomes the most recently used entry. Splicing moves the node without copying its
        // vectors, and the returned copy is made while the lock is held.
        c.entries.splice(c.entries.end(), c.entries, it);
        return c.entries.back().tensor;
      }
  }
  // Computed outside the lock: two renders of one image may both build it; the later one stays.
  key.tensor = build(pixels, width, height, sigma);
  std::lock_guard<std::mutex> hold(c.lock);
  c.entries.remove_if([&](const CacheEntry& e) { return e.matches(key); });
  c.entries.push_back(key);
  while (c.entries.size() > kCacheEntries) c.entries.pop_front();
  return c.entries.back().tensor;
}

std::size_t structure_tensor_cache_size() {
  std::lock_guard<std::mutex> hold(cache().lock);
  return cache().entries.size();
}

}  // namespace qv::effects
