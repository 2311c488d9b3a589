// The last blank canvas uploaded to the GPU, kept for the process, so consecutive resident
// renders of one size and colour start without an upload.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gpu/context.hpp"
#include "state/effect_cache.hpp"
#include "utils/result.hpp"

namespace qv {

struct GpuCanvas {
  LayerImage image;
  bool uploaded = false;  // this call uploaded a new canvas
};

// The canvas of that size and fill (transparent without one) on `ctx`, shared when the kept one
// matches, else uploaded and kept in its place.
Result<GpuCanvas> gpu_blank_canvas(const gpu::GpuContext& ctx, const std::optional<std::array<std::uint8_t, 4>>& fill,
                                   std::uint32_t width, std::uint32_t height);

}  // namespace qv
