// The dither's threshold screen (methods "none", "ordered", "random", "procedural") and the
// density straddle that runs any dither on a box-averaged copy and scales it back.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "effects/texture_print/dither_field.hpp"
#include "effects/texture_print/dither_matrices.hpp"
#include "effects/texture_print/dither_quantizer.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

struct RandomThreshold {
  std::uint64_t seed = 0;
};
using ThresholdSource = std::variant<ThresholdMatrix, RandomThreshold, ProceduralField>;

float random_threshold_cpu(std::uint32_t cx, std::uint32_t cy, std::uint64_t seed);

Bytes screen_dither(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& quantizer,
                    const ThresholdSource& source, std::uint32_t cell, float amplitude);

using DitherBody = std::function<Bytes(const Bytes& pixels, std::uint32_t width, std::uint32_t height)>;

// Per-channel truncating box average over cell x cell blocks (clipped at the edges).
Bytes downsample_by_cell(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t cell,
                         std::uint32_t& small_width, std::uint32_t& small_height);
Bytes upsample_nearest(const Bytes& small, std::uint32_t small_width, std::uint32_t small_height, std::uint32_t width,
                       std::uint32_t height, std::uint32_t cell);

Bytes run_downsampled(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t cell,
                      const DitherBody& body);

Bytes grey_working_copy(const Bytes& pixels);

}  // namespace qv::effects
