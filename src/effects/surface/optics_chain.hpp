// What the glow-type optics effects share on the CPU: their reading of lengths and colours, the
// layer as packed words, and the fields' blurs and resizes spread over the pool's threads (the
// kernels' own twins, row by row).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "effects/effect_call.hpp"
#include "gpu/linear_rgba_field.hpp"
#include "gpu/scalar_blur.hpp"
#include "utils/bytes.hpp"

namespace qv::effects::optics {

using Field = std::vector<float>;
using RgbaField = std::vector<gpu::linear_rgba_field::Texel>;

// The working reduction of a blur of `sigma` pixels: 1 up to 2, 2 up to 8, 4 up to 32, else 8.
std::uint32_t downsample_factor(float sigma);

// Exactly "%" is a percentage of the shorter side (the word "percent" is pixels here); a
// negative value or no number counts as 0.
float radius_pixels(float value, std::string_view unit, std::uint32_t width, std::uint32_t height);

// Six hexadecimal digits (surrounding spaces and leading number signs skipped) as 0..1; any
// other text is white.
std::array<float, 3> parse_hex_rgb_or_white(std::string_view text);

// The call's bytes hold its width x height pixels, or the effect's size-mismatch text.
Status<> check_frame(const CpuEffectCall& call, std::string_view name);

// Straight RGBA8 bytes as words with red in the low byte, and back.
std::vector<std::uint32_t> layer_words(const Bytes& pixels);
Bytes layer_bytes(const std::vector<std::uint32_t>& words);

Field resize_field(const Field& in, const gpu::FieldResizeParams& params, gpu::FieldResize mode);
// Horizontal, then vertical, each edge-clamped.
Field separable_blur(const Field& in, std::uint32_t width, std::uint32_t height, const gpu::BlurWeights& horizontal,
                     const gpu::BlurWeights& vertical);
// Through a copy reduced by the blocks (sigma / block, at least 0.5), enlarged back.
Field scaled_blur(const Field& in, std::uint32_t width, std::uint32_t height, float sigma_x, std::uint32_t block_x,
                  float sigma_y, std::uint32_t block_y);
// Along the angle (radians); a sigma of 0.5 or less is a copy.
Field directional_blur(const Field& in, std::uint32_t width, std::uint32_t height, float angle, float sigma);

RgbaField resize_rgba_field(const RgbaField& in, const gpu::FieldResizeParams& params, gpu::FieldResize mode);
// Reduced by `factor`, blurred on each axis (sigma / factor, at least 0.5, 401 taps at most),
// enlarged back.
RgbaField blur_rgba_field(const RgbaField& in, std::uint32_t width, std::uint32_t height, std::uint32_t factor,
                          float sigma_x, float sigma_y);
RgbaField directional_rgba_blur(const RgbaField& in, std::uint32_t width, std::uint32_t height, float dx, float dy,
                                const gpu::BlurWeights& weights);

}  // namespace qv::effects::optics
