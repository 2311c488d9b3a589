/*
 * Prepares the constants of the two HSL stages and gives their one-pixel form, which runs the
 * shared apply on floats and narrows the result to bytes.
 */
#include <algorithm>
#include <cmath>

#include "effects/colour/image_correction/stages.hpp"

namespace qv::effects::correction {

namespace {

// Maps -100 to 0 (grey), 0 to 1 and 100 to 2.
float saturation_factor(float saturation) { return std::clamp(saturation, -100.0f, 100.0f) / 100 + 1; }

// The casts truncate but lose nothing: apply ends in byte_value, which gives whole numbers in
// 0..255.
Bytes3 bytes(const std::array<float, 3>& v) { return {std::uint8_t(v[0]), std::uint8_t(v[1]), std::uint8_t(v[2])}; }

}  // namespace

HueSaturation::HueSaturation(const HueSaturationParameters& p)
    : shift(p.hue), sf(saturation_factor(p.saturation)), lt(std::clamp(p.lightness, -100.0f, 100.0f) / 100) {}

Bytes3 HueSaturation::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  return bytes(apply<float>(r, g, b));
}

Vibrance::Vibrance(const VibranceParameters& p)
    : v(std::clamp(p.vibrance, -100.0f, 100.0f) / 100), sf(saturation_factor(p.saturation)) {}

Bytes3 Vibrance::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const { return bytes(apply<float>(r, g, b)); }

}  // namespace qv::effects::correction
