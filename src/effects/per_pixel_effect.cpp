#include "effects/per_pixel_effect.hpp"

#include <tbb/parallel_for.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "gpu/per_pixel_kernel.hpp"

namespace qv::effects {

namespace {

// The kernels read their input as words, anywhere in the image; each band copies its rows in,
// and after the pass copies its output rows out while they are still in cache. The word
// buffers are left uninitialised (every word is written before it is read), so the only
// image-sized fill is the result's own.
Bytes cpu_pass(const Bytes& pixels, const gpu::PerPixelParams& params) {
  const std::size_t width = params.width, words = width * params.height;
  const std::unique_ptr<std::uint32_t[]> in(new std::uint32_t[words]), out(new std::uint32_t[words]);
  const tbb::blocked_range<std::uint32_t> rows(0, params.height);
  tbb::parallel_for(rows, [&](const tbb::blocked_range<std::uint32_t>& r) {
    std::memcpy(in.get() + r.begin() * width, pixels.data() + r.begin() * width * 4, r.size() * width * 4);
  });
  Bytes result(words * 4);
  tbb::parallel_for(rows, [&](const tbb::blocked_range<std::uint32_t>& r) {
    gpu::per_pixel_cpu_rows(params, in.get(), out.get(), r.begin(), r.end());
    std::memcpy(result.data() + r.begin() * width * 4, out.get() + r.begin() * width, r.size() * width * 4);
  });
  return result;
}

}  // namespace

Result<Bytes> run_per_pixel_effect(std::string_view label, const Bytes& pixels, const gpu::PerPixelParams& params) {
  // A byte count past 64 bits would wrap and could match a short buffer.
  if (std::uint64_t(params.width) * params.height > std::numeric_limits<std::uint64_t>::max() / 4)
    return Err{std::string(label) + ": image dimensions overflow"};
  const std::uint64_t expected = std::uint64_t(params.width) * params.height * 4;
  if (pixels.size() != expected)
    return Err{std::string(label) + ": image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (params.width == 0 || params.height == 0) return pixels;
  if (auto gpu_bytes = gpu::run_per_pixel_kernel(params, pixels); gpu_bytes.ok()) return std::move(*gpu_bytes);
  return cpu_pass(pixels, params);
}

}  // namespace qv::effects
