// The modulated diffuse dither: a one-dimensional error carry along parallel lines at any angle,
// with a sine modulation of the carry across lines, contrast boost, attenuation, edge-aware reset,
// smoothing along the line and an optional bleed into the next line.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/texture_print/dither_quantizer.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

struct LadderEntry {
  float t = 0, r = 0, g = 0, b = 0;
};

struct ModulatedDiffuseSettings {
  std::vector<LadderEntry> ladder;
  bool rgb_levels = true;
  float tap0 = 1, tap1 = 0;
  float contrast = 1.5f, attenuation = 1, wave_amplitude = 0, wave_cycles = 0;
  float gamma = 1;
  bool gamma_identity = true;
  float diffuse_angle = 0;
  float bleed = 0, smoothing = 0;
  bool contrast_aware = false, serpentine = true;
  float gate = 0;
  Rgb background;
  std::uint32_t cell = 1;

  std::size_t ladder_snap(float v) const;
};

// The settings of one render of a width x height layer, its palette resolved and its cell size.
ModulatedDiffuseSettings build_modulated_diffuse_settings(const DitherParameters& params, std::uint32_t width,
                                                          std::uint32_t height);

Bytes modulated_diffuse_march(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                              const ModulatedDiffuseSettings& settings);

}  // namespace qv::effects
