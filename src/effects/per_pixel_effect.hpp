// The CPU entry shared by the effects that are one pass of the shared per-pixel kernel: the
// kernel on the GPU, else its CPU twin over row bands, so both give the same rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "gpu/kernel_params.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// `label` starts the size error: "<label>: image size mismatch (<bytes> vs <w x h x 4>)". An
// empty frame gives an empty result.
Result<Bytes> run_per_pixel_effect(std::string_view label, const Bytes& pixels, const gpu::PerPixelParams& params);

}  // namespace qv::effects
