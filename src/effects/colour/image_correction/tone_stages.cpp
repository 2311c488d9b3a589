/*
 * Bakes exposure, levels, and brightness and contrast into 256-entry byte tables, while shadows
 * and highlights work per pixel, since their gain depends on all three channels. ToneTables starts
 * as the identity, and each call of then runs its present output through one more stage. The order
 * of those calls is therefore the order of the adjustments.
 */
#include <algorithm>
#include <cmath>

#include "effects/colour/image_correction/stages.hpp"

namespace qv::effects::correction {

ToneTables::ToneTables() {
  for (Table& c : t)
    for (int i = 0; i < 256; ++i) c[i] = std::uint8_t(i);
}

// Channel 0 changes all three tables, and 1 to 3 pick one.
void ToneTables::then(const Table& stage, int channel) {
  for (int c = 0; c < 3; ++c)
    if (channel == 0 || channel == c + 1)
      for (std::uint8_t& v : t[c]) v = stage[v];
  on = true;
}

Table build_exposure_lut(const ExposureParameters& p) {
  const float m = std::exp2(p.exposure);
  Table t;
  for (int i = 0; i < 256; ++i) t[i] = to_byte((float(i) + p.offset) * m);
  return t;
}

Table build_levels_lut(const LevelsParameters& p) {
  const float b_in = p.inBlack, w_in = p.inWhite, b_out = p.outBlack, w_out = p.outWhite;
  // The range is at least 1, so inBlack 200 with inWhite 100 gives a step: 200 maps to 0 and 201
  // to 1 before the output range.
  const float r_in = std::max(w_in, b_in + 1) - b_in;
  const float e = p.gamma > 0.000001f ? 1 / p.gamma : 1.0f;
  const float r_out = w_out - b_out;
  Table t;
  for (int i = 0; i < 256; ++i) {
    const float n = std::clamp((float(i) - b_in) / r_in, 0.0f, 1.0f);
    t[i] = to_byte(std::pow(n, e) * r_out + b_out);
  }
  return t;
}

float contrast_factor(float contrast) {
  // The clamp keeps 259 - c at about 4 or more, so the division holds; contrast 0 gives a factor
  // of 1.
  const float c = std::clamp(contrast, -100.0f, 100.0f) * 2.55f;
  return ((c + 255) * 259) / ((259 - c) * 255);
}

Table build_brightness_contrast_lut(const BrightnessContrastParameters& p) {
  const float f = contrast_factor(p.contrast);
  const float b = std::clamp(p.brightness, -100.0f, 100.0f) * 1.27f;
  Table t;
  for (int i = 0; i < 256; ++i) t[i] = to_byte(b + ((float(i) - 128) * f + 128));
  return t;
}

ShadowsHighlights::ShadowsHighlights(const ShadowsHighlightsParameters& p)
    : s(std::clamp(p.shadows, -100.0f, 100.0f) / 100), h(std::clamp(p.highlights, -100.0f, 100.0f) / 100) {}

Bytes3 ShadowsHighlights::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  const float y = lum709(r, g, b);
  const float ws = std::clamp(1 - y / 160, 0.0f, 1.0f);
  const float wh = std::clamp((y - 95) / 160, 0.0f, 1.0f);
  // One gain for all three channels keeps their ratios until a byte saturates. With s = 1, h = 0
  // and y = 40, ws is 0.75 and the gain 1.45.
  const float k = (1 + s * 0.8f * ws * ws) * (1 + h * 0.7f * wh * wh);
  return {to_byte(k * r), to_byte(k * g), to_byte(k * b)};
}

}  // namespace qv::effects::correction
