#include "effects/per_pixel_effect.hpp"

#include <tbb/parallel_for.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu/per_pixel_kernel.hpp"

namespace qv::effects {

namespace {

Bytes cpu_pass(const Bytes& pixels, const gpu::PerPixelParams& params) {
  const std::size_t words = std::size_t(params.width) * params.height;
  std::vector<std::uint32_t> in(words), out(words);
  std::memcpy(in.data(), pixels.data(), words * 4);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, params.height),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      gpu::per_pixel_cpu_rows(params, in.data(), out.data(), r.begin(), r.end());
                    });
  Bytes result(words * 4);
  std::memcpy(result.data(), out.data(), words * 4);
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
