// The filter effect's motion, zoom, spin and tilt-shift blurs: the mean of n bilinear samples
// along a line, a ray, an arc or a golden-angle disc through each pixel. The settings are
// resolved once for both paths; the CPU rows are here, the GPU form is the shared per-pixel
// kernel's filter modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "effects/filter/filter.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

enum class DirectionalBlurKind : std::uint8_t { Motion, Zoom, Spin, TiltShift };

// "motion_blur", "zoom_blur", "spin_blur", "tilt_shift_blur"; none for any other text.
std::optional<DirectionalBlurKind> directional_blur_kind(std::string_view effect_type);

// Sample counts beyond this are taken as this: a count near 2^32 would never finish.
inline constexpr std::uint32_t kMaxDirectionalSamples = 4096;

struct DirectionalBlur {
  DirectionalBlurKind kind = DirectionalBlurKind::Motion;
  std::uint32_t samples = 2;
  bool unchanged = false;  // the blur would do nothing: the input is the result
  // Motion: the line's length in pixels; zoom: the strength 0..1; spin: the arc in radians;
  // tilt shift: the largest radius in pixels.
  float amount = 0;
  float angle = 0;                         // radians: motion's direction, tilt shift's focus line
  float centre_x = 0.5f, centre_y = 0.5f;  // fractions of (size - 1): zoom, spin, tilt shift
  float focus_width = 0;                   // tilt shift: the sharp band's full width in pixels
  float falloff = 0.001f;                  // tilt shift: pixels from sharp to the full radius
};

DirectionalBlur resolve_directional_blur(DirectionalBlurKind kind, const PhotonEffectParams& p, std::uint32_t width,
                                         std::uint32_t height);

// Rows in parallel; an unchanged blur is a copy, an empty image an empty buffer.
Bytes run_directional_blur(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const DirectionalBlur& blur);

}  // namespace qv::effects
