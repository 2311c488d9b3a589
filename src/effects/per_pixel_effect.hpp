// The CPU entry shared by the effects that are one pass of the shared per-pixel kernel: the
// kernel on the GPU, else its CPU twin over row bands, so both give the same rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "gpu/kernel_params.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// A strength, chance or mix held to 0..1 for a kernel; no number counts as 0.
inline float clamp_unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
// A control held to lo..hi; no number counts as lo.
inline float clamp_range(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// `label` starts the size errors: "<label>: image dimensions overflow" when w x h x 4 passes 64
// bits, else "<label>: image size mismatch (<bytes> vs <w x h x 4>)". An empty frame gives an
// empty result.
Result<Bytes> run_per_pixel_effect(std::string_view label, const Bytes& pixels, const gpu::PerPixelParams& params);

struct PerPixelSetup;  // effects/effect_entry.hpp
// An effect's CPU entry from its set-up: its pass as above, or, when the set-up leaves the
// picture unchanged, the input once its size is checked with the same texts.
Result<Bytes> run_per_pixel_setup(std::string_view label, const Bytes& pixels, std::uint32_t width,
                                  std::uint32_t height, const Result<PerPixelSetup>& setup);

}  // namespace qv::effects
