/*
 * Gives the pixel functions of the channel mixer, colour balance and photo filter stages. Each
 * works in floats from the original three bytes and rounds once at the end; the last two share a
 * step that can restore the luminance.
 */
#include <algorithm>
#include <cmath>

#include "effects/colour/image_correction/stages.hpp"

namespace qv::effects::correction {

namespace {

std::uint8_t row_value(const ChannelMixerOutput& o, float r, float g, float b) {
  // Settings are percentages: red 50 and green 50 turn 200 and 100 into 150, and a constant of 100
  // adds 255.
  return to_byte(o.constant * 2.55f + (o.red * r + o.green * g + o.blue * b) / 100);
}

// Adds back the luminance a stage moved, to each channel.
Bytes3 keep_luminance(float y, float r, float g, float b, bool preserve) {
  if (preserve) {
    // The luminance weights sum to 1, so adding the drift to every channel moves the luminance by
    // just that amount, until to_byte clamps.
    const float drift = y - lum709(r, g, b);
    r += drift, g += drift, b += drift;
  }
  return {to_byte(r), to_byte(g), to_byte(b)};
}

}  // namespace

Bytes3 ChannelMixer::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  if (p.monochrome) {
    const std::uint8_t v = row_value(p.outputMono, r, g, b);
    return {v, v, v};
  }
  return {row_value(p.outputRed, r, g, b), row_value(p.outputGreen, r, g, b), row_value(p.outputBlue, r, g, b)};
}

std::array<float, 3> color_balance_weights(float y) {
  // Shadows fade out at 96, midtones span 64 to 192 and highlights start at 159. A luminance of 80
  // gives 0.167, 0.25 and 0, normalised to 0.4, 0.6 and 0.
  float ws = std::max(1 - y / 96, 0.0f);
  float wm = std::max(1 - std::abs(y - 128) / 64, 0.0f);
  float wh = std::max(1 - std::abs(y - 255) / 96, 0.0f);
  const float t = std::max(wh + (ws + wm), 0.000001f);
  return {ws / t, wm / t, wh / t};
}

Bytes3 ColorBalance::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  // A band value of 100 at full weight shifts its channel by 127.5.
  constexpr float kScale = 1.275f;
  const float y = lum709(r, g, b);
  // Named weights, not a structured binding: clang 14 (the fuzz build) cannot capture those.
  const std::array<float, 3> w = color_balance_weights(y);
  const auto shift = [&](float ColorBalanceBand::*axis) {
    return kScale * ((p.shadows.*axis * w[0] + p.midtones.*axis * w[1]) + p.highlights.*axis * w[2]);
  };
  return keep_luminance(y, shift(&ColorBalanceBand::cyanRed) + r, shift(&ColorBalanceBand::magentaGreen) + g,
                        shift(&ColorBalanceBand::yellowBlue) + b, p.preserveLuminosity);
}

PhotoFilter::PhotoFilter(const PhotoFilterParameters& p)
    : d(std::clamp(p.density, 0.0f, 100.0f) / 100),
      tint{float(p.tintRed), float(p.tintGreen), float(p.tintBlue)},
      preserve(p.preserveLuminosity) {}

Bytes3 PhotoFilter::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  // Mixes the value with its product by the tint: v 200, t 51 and d 0.5 give 20 + 100 = 120.
  const auto blend = [&](float v, float t) { return (t / 255) * v * d + (1 - d) * v; };
  return keep_luminance(lum709(r, g, b), blend(r, tint[0]), blend(g, tint[1]), blend(b, tint[2]), preserve);
}

}  // namespace qv::effects::correction
