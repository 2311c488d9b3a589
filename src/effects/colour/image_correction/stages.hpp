// The twelve stages of the image correction pipeline. The four tone stages that depend on one
// channel value only are 256-entry tables; the others are pixel functions whose constants are
// prepared once per call from their record.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/colour/image_correction/color_adjustments.hpp"
#include "effects/colour/image_correction/image_correction.hpp"
#include "effects/colour/image_correction/pixel_math.hpp"
#include "effects/colour/image_correction/tone_adjustments.hpp"

namespace qv::effects::correction {

using Table = std::array<std::uint8_t, 256>;
using Bytes3 = std::array<std::uint8_t, 3>;

Table build_exposure_lut(const ExposureParameters& p);
Table build_levels_lut(const LevelsParameters& p);
Table build_brightness_contrast_lut(const BrightnessContrastParameters& p);
// The leading table stages that run (exposure, levels, brightness/contrast, curves by channel,
// not the luminosity rule) composed into one table a channel: each stage writes bytes, so one
// lookup in the composition gives what the tables give one after another.
struct ToneTables {
  std::array<Table, 3> t;  // red, green, blue
  bool on = false;         // some stage runs

  ToneTables();
  // Channel 0 maps red, green and blue; 1, 2, 3 only that one.
  void then(const Table& stage, int channel);
  void apply(std::uint8_t* px, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i, px += 4) px[0] = t[0][px[0]], px[1] = t[1][px[1]], px[2] = t[2][px[2]];
  }
};
ToneTables tone_tables(const ImageCorrectionParameters& p);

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

// The two HSL stages also run on lane sets of pixels (`lanes::Lanes<N>`, see pixel_math.hpp):
// `apply` takes channel values 0..255 and gives the written bytes as values, lane for lane what
// the scalar call gives.
struct HueSaturation {
  explicit HueSaturation(const HueSaturationParameters& p);
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  template <class T>
  std::array<T, 3> apply(T r, T g, T b) const;
  // The lane form wraps the turned hue by one turn at most, exact while the shift is under a turn.
  bool runs_on_lanes() const { return std::abs(shift) < 360; }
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
  template <class T>
  std::array<T, 3> apply(T r, T g, T b) const;
  bool runs_on_lanes() const { return true; }
  float v, sf;
};

struct PhotoFilter {
  explicit PhotoFilter(const PhotoFilterParameters& p);
  Bytes3 operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  float d;
  float tint[3];
  bool preserve;
};

// The HSL stages' bodies, for every pixel type.

// Hue plus shift into [0, 360): the floating remainder by a turn, one turn added when negative.
inline float wrap_degrees(float h) {
  const float w = std::fmod(h, 360.0f);
  return w < 0 ? w + 360 : w;
}
// The same for sums within (-360, 720), where the remainder is at most one exact subtraction.
template <int N>
lanes::Lanes<N> wrap_degrees(lanes::Lanes<N> h) {
  h = pick(h >= 360.0f, h - 360, h);
  return pick(h < 0.0f, h + 360, h);
}

template <class T>
std::array<T, 3> written_bytes(HslOf<T> c) {
  const std::array<T, 3> o = hsl_to_rgb(c);
  return {byte_value(255 * o[0]), byte_value(255 * o[1]), byte_value(255 * o[2])};
}

template <class T>
std::array<T, 3> HueSaturation::apply(T r, T g, T b) const {
  HslOf<T> c = rgb_to_hsl(lanes::unit_of(r), lanes::unit_of(g), lanes::unit_of(b));
  c.h = wrap_degrees(c.h + shift);
  c.s = clamp_of(c.s * sf, T(0.0f), T(1.0f));
  c.l = clamp_of(lt >= 0 ? c.l + lt * (1 - c.l) : c.l + lt * c.l, T(0.0f), T(1.0f));
  return written_bytes(c);
}

template <class T>
std::array<T, 3> Vibrance::apply(T r, T g, T b) const {
  HslOf<T> c = rgb_to_hsl(lanes::unit_of(r), lanes::unit_of(g), lanes::unit_of(b));
  T s = c.s;
  if (v > 0) {
    const T k = pick(c.h >= 20.0f && c.h <= 50.0f, T(0.5f), T(1.0f));  // skin tones get half the boost
    s = c.s + k * (v * (1 - c.s));
  } else if (v < 0) {
    s = c.s + v * c.s;
  }
  c.s = clamp_of(s * sf, T(0.0f), T(1.0f));
  return written_bytes(c);
}

}  // namespace qv::effects::correction
