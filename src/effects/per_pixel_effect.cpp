#include "effects/per_pixel_effect.hpp"

#include <tbb/parallel_for.h>

#include <cstddef>
#include <limits>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/shared_context.hpp"
#include "utils/offered_buffer.hpp"

namespace qv::effects {

namespace {

// The kernels read and write packed words, anywhere in the image, straight in the byte buffers:
// every access inside them is a word's, the bytes are only read as bytes outside, and byte
// reads may see any object. No copies in or out and no word buffers, so a large image costs one
// new buffer and the pass (the image may be larger than the caches, where each copy costs as
// much as the pass itself). The pass writes every word, so the result may be a buffer the caller
// offers, stale bytes and all.
Bytes cpu_pass(const Bytes& pixels, const gpu::PerPixelParams& params) {
  static_assert(alignof(std::max_align_t) >= alignof(std::uint32_t));
  Bytes result = buffer_to_overwrite(pixels.size());
  const auto* in = reinterpret_cast<const std::uint32_t*>(pixels.data());
  auto* out = reinterpret_cast<std::uint32_t*>(result.data());
  const gpu::PerPixelCpuPass pass(params);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, params.height),
                    [&](const tbb::blocked_range<std::uint32_t>& r) { pass.rows(in, out, r.begin(), r.end()); });
  return result;
}

}  // namespace

namespace {

Status<> check_per_pixel_size(std::string_view label, const Bytes& pixels, std::uint32_t width, std::uint32_t height) {
  // A byte count past 64 bits would wrap and could match a short buffer.
  if (std::uint64_t(width) * height > std::numeric_limits<std::uint64_t>::max() / 4)
    return Err{std::string(label) + ": image dimensions overflow"};
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{std::string(label) + ": image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  return ok_unit;
}

}  // namespace

Result<Bytes> run_per_pixel_setup(std::string_view label, const Bytes& pixels, std::uint32_t width,
                                  std::uint32_t height, const Result<PerPixelSetup>& setup) {
  if (!setup.ok()) return Err{setup.error()};
  if (setup->kind == PerPixelSetup::Kind::Run) return run_per_pixel_effect(label, pixels, setup->params);
  if (auto sized = check_per_pixel_size(label, pixels, width, height); !sized.ok()) return Err{sized.error()};
  return pixels;
}

Result<Bytes> run_per_pixel_effect(std::string_view label, const Bytes& pixels, const gpu::PerPixelParams& params) {
  if (auto sized = check_per_pixel_size(label, pixels, params.width, params.height); !sized.ok())
    return Err{sized.error()};
  if (params.width == 0 || params.height == 0) return pixels;
  // The CPU twin answers at once while the set-up step builds the pipelines, where the GPU pass
  // would wait for the per-pixel pipeline's compile.
  if (!gpu::shared_pipelines_building())
    if (auto gpu_bytes = gpu::run_per_pixel_kernel(params, pixels); gpu_bytes.ok()) return std::move(*gpu_bytes);
  return cpu_pass(pixels, params);
}

}  // namespace qv::effects
