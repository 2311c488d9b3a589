/*
 * Dithers an image by walking parallel lines and passing each pixel's rounding error on to the
 * pixels after it. The settings are built first, with parameters clamped and the output colours
 * laid out as a ladder of positions from 0 to 1; the march then relies on that ladder having at
 * least one entry. Each pixel is gated, smoothed, contrast boosted, offset by the carried error
 * and snapped to the ladder. The carry starts afresh on each line, so only the bleed buffer takes
 * error from one line to another.
 */
#include "effects/texture_print/dither_modulated.hpp"

#include <algorithm>
#include <cmath>

#include "effects/sheared_lines.hpp"
#include "effects/texture_print/dither.hpp"

namespace qv::effects {

namespace {

constexpr float kContrastAwareGain = 4.0f;
constexpr float kWaveTurn = 6.2831855f;

// The carry of one channel (or of the scalar luma) along a line.
struct Carry {
  float e0 = 0, e1 = 0, e2 = 0;
  float smooth = 0;
  bool primed = false;
  // An exponential average that starts at the first sample instead of at 0, so a line has no dark
  // run-in. With smoothing 0.5, a stored 0.2 and a new 0.6 give 0.4.
  float smoothed(float v, float smoothing) {
    if (smoothing <= 0) return v;
    smooth = primed ? (1 - smoothing) * v + smoothing * smooth : v;
    primed = true;
    return smooth;
  }
  // Moves the carry one pixel on, so it must run once per dithered pixel, after e0 has been used.
  // With taps 0.65 and 0.35, a share of 0.2 gives the next pixel 0.13 and the one after it 0.07.
  void push(float share, float tap0, float tap1) {
    e1 += share * tap0, e2 += share * tap1;
    e0 = e1, e1 = e2, e2 = 0;
  }
};

}  // namespace

// Values beyond the ladder land on an end entry, a tie goes to the earlier one, and NaN gives
// entry 0 because no comparison succeeds.
std::size_t ModulatedDiffuseSettings::ladder_snap(float v) const {
  std::size_t best = 0;
  float best_d = INFINITY;
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    const float d = std::fabs(v - ladder[i].t);
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

ModulatedDiffuseSettings build_modulated_diffuse_settings(const DitherParameters& p, std::uint32_t width,
                                                          std::uint32_t height) {
  ModulatedDiffuseSettings s;
  if (p.quantMode == "palette") {
    const std::vector<Rgb> palette_colors = resolve_palette_colors(p);
    const std::size_t n = palette_colors.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Rgb& c = palette_colors[i];
      // Colours are placed by their order in the palette, not by brightness; a single colour sits
      // at 0, which avoids dividing by zero.
      s.ladder.push_back({n > 1 ? float(i) / float(n - 1) : 0.0f, c.r, c.g, c.b});
    }
    // One black entry stands in for an empty palette, since the background below and the march
    // both index the ladder unchecked.
    if (s.ladder.empty()) s.ladder.push_back({});
    s.rgb_levels = false;
  } else {
    const std::uint32_t n = std::clamp(p.levels, 2u, 16u);
    for (std::uint32_t k = 0; k < n; ++k) {
      const float t = float(k) / float(n - 1), v = t * 255.0f;
      s.ladder.push_back({t, v, v, v});
    }
    s.rgb_levels = p.channels != "mono";
  }
  if (p.baseKernel == "stucki")
    s.tap0 = 0.65f, s.tap1 = 0.35f;
  else if (p.baseKernel == "atkinson")
    s.tap0 = 0.5f, s.tap1 = 0.25f;
  s.contrast = std::clamp(p.contrast, 0.0f, 20.0f);
  s.attenuation = std::clamp(p.attenuation, 0.0f, 1.0f);
  s.wave_amplitude = std::clamp(p.waveAmplitude, 0.0f, 1.0f);
  s.wave_cycles = p.waveCycles > 0 ? p.waveCycles : 0.0f;
  s.gamma = std::clamp(p.gamma, 0.05f, 5.0f);
  s.gamma_identity = std::fabs(s.gamma - 1.0f) < 0.0001f;
  s.diffuse_angle = p.diffuseAngle;
  s.bleed = std::clamp(p.bleed, 0.0f, 1.0f);
  s.smoothing = std::clamp(p.smoothing, 0.0f, 0.99f);
  s.contrast_aware = p.contrastAware;
  s.serpentine = p.serpentine;
  s.gate = std::clamp(p.luminanceThreshold, 0.0f, 1.0f);
  s.background = {s.ladder[0].r, s.ladder[0].g, s.ladder[0].b};
  s.cell = dither_cell_size(p, width, height);
  return s;
}

Bytes modulated_diffuse_march(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                              const ModulatedDiffuseSettings& s) {
  // Starting from a copy keeps the alpha bytes, which the march does not write.
  Bytes out = pixels;
  if (width == 0 || height == 0) return out;
  const ShearedLines lines = sheared_lines(s.diffuse_angle, width, height);
  const int channels = s.rgb_levels ? 3 : 1;
  std::vector<float> bleed_buffer(s.bleed > 0 ? std::size_t(width) * height * channels : 0, 0.0f);
  auto lift = [&](float v) { return s.gamma_identity ? v : std::pow(std::min(v, 1.0f), s.gamma); };
  // Contrast pivots on mid grey: at 1.5, 0.7 becomes 0.8 and 0.3 becomes 0.2, while 0 flattens
  // everything to 0.5.
  auto boost = [&](float v) { return std::clamp((v - 0.5f) * s.contrast + 0.5f, 0.0f, 1.0f); };
  for (std::uint64_t i = 0; i < lines.n_lines; ++i) {
    const float gain =
        s.wave_amplitude <= 0
            ? 1.0f
            : 1 - s.wave_amplitude *
                      (0.5f - 0.5f * std::cos((float(i) / float(lines.n_lines)) * s.wave_cycles * kWaveTurn));
    Carry luma_state, carry[3];
    float previous = 0;
    bool toward_plus = lines.forward;
    if (s.serpentine && i % 2 == 1) toward_plus = !toward_plus;
    for (std::uint32_t step = 0; step < lines.major_length; ++step) {
      std::uint32_t x = 0, y = 0;
      if (!lines.cell(i, toward_plus ? step : lines.major_length - 1 - step, x, y)) continue;
      const std::size_t idx = std::size_t(y) * width + std::size_t(x);
      const std::uint8_t* px = &pixels[idx * 4];
      const float lum0 = (0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2]) / 255.0f;
      // A gated pixel leaves the carry, the smoothing and `previous` untouched, so the next
      // ungated pixel on the line picks up the error from before the gap.
      if (s.gate > 0 && lum0 < s.gate) {
        out[idx * 4] = dither_byte(s.background.r), out[idx * 4 + 1] = dither_byte(s.background.g);
        out[idx * 4 + 2] = dither_byte(s.background.b);
        continue;
      }
      const float lum = luma_state.smoothed(lift(lum0), s.smoothing);
      // A luma step of 0.1 keeps 60% of the error and one of 0.25 or more drops it, so error does
      // not smear over edges. `previous` starts at 0, so a bright first pixel counts as an edge
      // too.
      const float edge = s.contrast_aware ? 1 - std::min(std::fabs(lum - previous) * kContrastAwareGain, 1.0f) : 1.0f;
      previous = lum;
      // The pixel across the line that receives the bleed, when inside the image.
      const std::uint64_t nx = lines.major_x ? x : x + 1ull, ny = lines.major_x ? y + 1ull : y;
      const bool next_inside = nx < width && ny < height;
      const std::size_t next = std::size_t(ny) * width + std::size_t(nx);
      auto diffuse = [&](Carry& c, int ch, float value) {
        const float received = s.bleed > 0 ? bleed_buffer[idx * channels + ch] : 0.0f;
        const float v = value + gain * (c.e0 + received);
        const std::size_t k = s.ladder_snap(v);
        float share = (v - s.ladder[k].t) * s.attenuation * edge;
        // With an error of -0.4 and bleed 0.25, -0.1 goes across and -0.3 stays on the line. At
        // the image border the line's share shrinks all the same, and the bleed part is lost.
        if (s.bleed > 0) {
          if (next_inside) bleed_buffer[next * channels + ch] += s.bleed * share;
          share *= 1 - s.bleed;
        }
        c.push(share, s.tap0, s.tap1);
        return k;
      };
      if (!s.rgb_levels) {
        const LadderEntry& e = s.ladder[diffuse(carry[0], 0, boost(lum))];
        out[idx * 4] = dither_byte(e.r), out[idx * 4 + 1] = dither_byte(e.g), out[idx * 4 + 2] = dither_byte(e.b);
        continue;
      }
      for (int ch = 0; ch < 3; ++ch) {
        float v = float(px[ch]) / 255.0f;
        if (!s.gamma_identity) v = std::pow(std::clamp(v, 0.0f, 1.0f), s.gamma);
        const float t = s.ladder[diffuse(carry[ch], ch, boost(carry[ch].smoothed(v, s.smoothing)))].t;
        out[idx * 4 + ch] = dither_byte(t * 255.0f);
      }
    }
  }
  return out;
}

}  // namespace qv::effects
