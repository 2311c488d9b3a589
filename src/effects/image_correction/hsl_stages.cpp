/*
 * Applies two colour stages in HSL: bytes become HSL, the components are adjusted, and the result
 * returns to bytes. Constructors turn percentages into factors once, so the per-pixel operators
 * only apply them.
 */
#include <algorithm>
#include <cmath>

#include "effects/image_correction/stages.hpp"

namespace qv::effects::correction {

namespace {

// Maps -100 to 0 (grey), 0 to 1 and 100 to 2.
float saturation_factor(float saturation) { return std::clamp(saturation, -100.0f, 100.0f) / 100 + 1; }

Bytes3 write(Hsl c) {
  const Rgb o = hsl_to_rgb(c);
  return {to_byte(255 * o[0]), to_byte(255 * o[1]), to_byte(255 * o[2])};
}

}  // namespace

HueSaturation::HueSaturation(const HueSaturationParameters& p)
    : shift(p.hue), sf(saturation_factor(p.saturation)), lt(std::clamp(p.lightness, -100.0f, 100.0f) / 100) {}

Bytes3 HueSaturation::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  Hsl c = rgb_to_hsl(r / 255.0f, g / 255.0f, b / 255.0f);
  // fmod keeps the dividend's sign: hue 10 shifted by -30 gives -20, wrapped to 340 below.
  float h = std::fmod(c.h + shift, 360.0f);
  if (h < 0) h += 360;
  c.h = h;
  c.s = std::clamp(c.s * sf, 0.0f, 1.0f);
  c.l = std::clamp(lt >= 0 ? c.l + lt * (1 - c.l) : c.l + lt * c.l, 0.0f, 1.0f);
  return write(c);
}

Vibrance::Vibrance(const VibranceParameters& p)
    : v(std::clamp(p.vibrance, -100.0f, 100.0f) / 100), sf(saturation_factor(p.saturation)) {}

Bytes3 Vibrance::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  Hsl c = rgb_to_hsl(r / 255.0f, g / 255.0f, b / 255.0f);
  float s = c.s;
  if (v > 0) {
    const float k = c.h >= 20 && c.h <= 50 ? 0.5f : 1.0f;  // skin tones get half the boost
    // Saturation 0.2 at v 0.5 rises to 0.6, or 0.4 for skin tones.
    s = c.s + k * (v * (1 - c.s));
  } else if (v < 0) {
    s = c.s + v * c.s;
  }
  c.s = std::clamp(s * sf, 0.0f, 1.0f);
  return write(c);
}

}  // namespace qv::effects::correction
