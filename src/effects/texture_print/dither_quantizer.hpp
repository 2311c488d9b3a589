// The dither's colour quantiser: levels or a palette, the gamma adjustment every method applies
// before matching, the luminance gate and the nearest-entry search.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/texture_print/dither.hpp"

namespace qv::effects {

struct Rgb {
  float r = 0, g = 0, b = 0;
};

inline float luma709(Rgb c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// Round half away from zero into a byte; negative and NaN give 0.
std::uint8_t dither_byte(float v);

Rgb oklab_of(Rgb c);

enum class QuantMetric : std::uint8_t { Rgb, Weighted, Luminance, Oklab };

struct Quantizer {
  struct Snap {
    Rgb output;  // written to the image
    Rgb target;  // the matched entry's adjusted colour, against which the error is measured
  };
  enum class Variant : std::uint8_t { Levels, Band, Rgb, Weighted, Luminance, Oklab };

  bool palette_mode = false;
  std::vector<float> level_values;  // levels mode
  std::vector<float> level_targets;
  std::vector<Rgb> palette;  // palette mode
  std::vector<Rgb> targets;
  std::vector<Rgb> oklab_targets;  // only for the OKLab metric
  QuantMetric metric = QuantMetric::Luminance;
  float gamma = 1;
  bool identity_gamma = true;
  float spacing = 255;
  std::uint32_t cycle_offset = 0;
  float gate_threshold = 0;
  Rgb background;
  bool band = false;
  Variant variant = Variant::Levels;  // chosen once when built

  float adjust(float v) const;
  Rgb adjust(Rgb c) const { return {adjust(c.r), adjust(c.g), adjust(c.b)}; }
  // True when the pixel's own bytes are darker than the gate.
  bool gated(Rgb bytes) const { return gate_threshold > 0 && luma709(bytes) / 255.0f < gate_threshold; }
  Snap snap(Rgb probe) const;
  // Levels mode: the level whose target is nearest to one channel's probe, the first on a tie.
  std::size_t nearest_level(float probe) const;
};

QuantMetric quant_metric_by_name(const std::string& distance_mode);

// `gamma` is already clamped; `palette_colors` are the resolved palette (palette mode only).
Quantizer build_quantizer(const DitherParameters& params, float gamma, const std::vector<Rgb>& palette_colors);

// The palette of palette mode (channels 0..255): a named palette's colours as they are, else
// `paletteCount` colours spread evenly over a gradient preset or the record's own stops.
std::vector<Rgb> resolve_palette_colors(const DitherParameters& params);

}  // namespace qv::effects
