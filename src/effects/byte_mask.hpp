// Scalar masks on the CPU: one byte a pixel (0 outside, 255 inside), row-major, built from an
// RGBA8 image, and the list of operations that reshape one (shift, grow and shrink by a disc,
// bounded box blur, threshold, soft ramp, remap, edges). The layer style and the effect fields
// build theirs with these.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct ByteMask {
  std::vector<std::uint8_t> data;  // width x height bytes
  std::size_t width = 0, height = 0;
};

// "Mask byte count {len} does not match {w}x{h}", or "Mask dimensions overflow".
Result<ByteMask> byte_mask_from_vec(std::size_t width, std::size_t height, std::vector<std::uint8_t> data);

// The alpha bytes of straight RGBA8 pixels (the slice may be longer than the image).
Result<ByteMask> alpha_byte_mask(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height);
// Source 0 alpha, any other the luminance times alpha, truncated.
Result<ByteMask> derive_byte_mask(std::uint32_t source, std::span<const std::uint8_t> pixels, std::size_t width,
                                  std::size_t height);
// a - b, floored at 0; the sizes must match.
Result<ByteMask> subtract_byte_masks(const ByteMask& a, const ByteMask& b);

struct MaskOffset {
  std::int32_t dx = 0, dy = 0;  // positive moves content right and down
};
struct MaskDilate {
  std::uint64_t radius = 0;
};
struct MaskErode {
  std::uint64_t radius = 0;
};
struct MaskBlur {
  std::uint64_t radius = 0, repeats = 0;
};
struct MaskThreshold {
  std::uint8_t level = 0;
};
struct MaskSmoothstep {
  std::uint8_t low = 0, high = 0;
};
struct MaskRemap {
  std::uint8_t low = 0, high = 0;
  bool invert = false;
};
struct MaskSobel {};
using MaskOp =
    std::variant<MaskOffset, MaskDilate, MaskErode, MaskBlur, MaskThreshold, MaskSmoothstep, MaskRemap, MaskSobel>;

// Dilate and erode radii above this are taken as this, so a render stays finite: each output
// row reads 2r + 1 rows. (Beyond the image's diagonal a larger radius changes nothing anyway.)
inline constexpr std::uint64_t kMaskDiscRadiusCap = 1024;

// The operations in list order, each on the previous result; the input is not changed.
ByteMask apply_mask_ops_cpu(const ByteMask& mask, std::span<const MaskOp> ops);

// A colour composited through a mask at an opacity (coverage e = mask x opacity): over the
// source (c e + s (1 - e), alpha e + a (1 - e)) or behind it (s a + c e (1 - a), alpha
// a + e (1 - a)); the colour is not divided by the new alpha. Each channel round(v x 255).
Bytes composite_solid_cpu(const Bytes& pixels, std::span<const std::uint8_t> mask, std::array<std::uint8_t, 3> color,
                          float opacity, bool over);

}  // namespace qv::effects
