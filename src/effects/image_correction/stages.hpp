// The twelve stages of the image correction pipeline. The four tone stages that depend on one
// channel value only are 256-entry tables; the others are pixel functions whose constants are
// prepared once per call from their record.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effects/image_correction/color_adjustments.hpp"
#include "effects/image_correction/pixel_math.hpp"
#include "effects/image_correction/tone_adjustments.hpp"

namespace qv::effects::correction {

using Table = std::array<std::uint8_t, 256>;
using Bytes3 = std::array<std::uint8_t, 3>;

Table build_exposure_lut(const ExposureParameters& p);
Table build_levels_lut(const LevelsParameters& p);
Table build_brightness_contrast_lut(const BrightnessContrastParameters& p);
// (c + 255) x 259 / ((259 - c) x 255) with c the contrast held to -100..100 and scaled by 2.55.
float contrast_factor(float contrast);

// Sorted by x (stable) and thinned: a point closer than 0.5 in x to the last kept one is dropped.
std::vector<CurvePoint> prepare_curve_points(const std::vector<CurvePoint>& points);
Table build_curve_lut(const std::vector<CurvePoint>& prepared);
// The luminosity rule: the table maps the rounded luminance and the channels keep their ratios.
Bytes3 curve_luminosity(const Table& table, std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct ShadowsHighlights {
  explicit ShadowsHighlights(const ShadowsHighlightsParameters& p);
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  float s, h;
};

struct ChannelMixer {
  explicit ChannelMixer(const ChannelMixerParameters& p) : p(p) {}
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  ChannelMixerParameters p;
};

struct BlackAndWhite {
  explicit BlackAndWhite(const BlackAndWhiteParameters& p);
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  float w[6];
  float strength;
  float tint[3];
};

struct HueSaturation {
  explicit HueSaturation(const HueSaturationParameters& p);
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  float shift, sf, lt;
};

struct ColorBalance {
  explicit ColorBalance(const ColorBalanceParameters& p) : p(p) {}
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  ColorBalanceParameters p;
};

// The shadows, midtones and highlights weights of a luminance, normalised.
std::array<float, 3> color_balance_weights(float y);

struct SelectiveColor {
  explicit SelectiveColor(const SelectiveColorParameters& p) : p(p) {}
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  SelectiveColorParameters p;
};

struct Vibrance {
  explicit Vibrance(const VibranceParameters& p);
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  float v, sf;
};

struct PhotoFilter {
  explicit PhotoFilter(const PhotoFilterParameters& p);
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  float d;
  float tint[3];
  bool preserve;
};

}  // namespace qv::effects::correction
