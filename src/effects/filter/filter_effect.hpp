// The filter effect's convolution member: the kind its `effectType` names (blurs, sharpen, the
// 3x3 kernels, the tone operations) on the CPU, and its GPU plan for the resident path (one
// pass of the shared per-pixel kernel, the separable RGBA blur, or the unsharp mask). A text that
// names no kind runs the legacy correction redirect.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/filter/filter.hpp"
#include "gpu/filter/sharpen_kernel.hpp"
#include "gpu/kernel_params.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

// The CPU dispatcher's entry. "sharpen" tries the GPU first and takes the CPU silently.
Result<Bytes> run_convolution_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const PhotonEffectParams& params);

// The sharpen kind's resolved numbers: factor = max(amount / 100, 0) (0.5 absent), the blur
// radius in whole pixels (0.3 % of the shorter side absent), the threshold as a byte.
struct SharpenSettings {
  float factor = 0.5f;
  std::int32_t radius = 0;
  std::uint8_t threshold = 0;
  bool unchanged() const { return factor < 1.1920929e-7f || radius <= 0; }
};
SharpenSettings resolve_sharpen(const PhotonEffectParams& params, std::uint32_t width, std::uint32_t height);

// The unsharp mask on the GPU round trip: an unavailable GPU or a wrong length answers a text.
Result<Bytes> sharpen_rgba_gpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const SharpenSettings& settings);

struct FilterGpuPlan {
  enum class Kind : std::uint8_t { PerPixel, Blur, Sharpen, Unchanged, None } kind = Kind::None;
  gpu::PerPixelParams per_pixel;  // PerPixel
  std::uint32_t radius = 0;       // Blur, Sharpen
  std::vector<float> weights;     // Blur, Sharpen: 2 x radius + 1
  gpu::SharpenParams sharpen;     // Sharpen
};
FilterGpuPlan plan_photon_effect_gpu(const PhotonEffectParams& params, std::uint32_t width, std::uint32_t height);

// Resident unless the plan has no GPU form (the legacy redirect, more samples than the kernel's 64).
bool filter_resident(const json::Value& parameters);
Result<gpu::GpuLayerBuffer> record_filter_kernel(const PhotonEffectParams& params, const ResidentKernelCall& call);

}  // namespace qv::effects
