/*
 * Per-pixel stages that weigh a colour by its hue: one mixes a grey from six hue bands, the other
 * alters ink amounts band by band. Both take the hue angle from the bytes and ask for each band's
 * weight around a shared list of centres, so their band order, reds to magentas, must follow that
 * list.
 */
#include <algorithm>
#include <cmath>

#include "effects/colour/image_correction/stages.hpp"

namespace qv::effects::correction {

BlackAndWhite::BlackAndWhite(const BlackAndWhiteParameters& p)
    : w{p.reds, p.yellows, p.greens, p.cyans, p.blues, p.magentas},
      strength(std::clamp(p.tintStrength, 0.0f, 1.0f)),
      tint{float(p.tintRed), float(p.tintGreen), float(p.tintBlue)} {}

Bytes3 BlackAndWhite::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float h = hue_angle<float>(r, g, b);
  float a[6];
  float s = 0;
  // Sums the raw weights while storing them, then scales them to total 1; the threshold avoids
  // dividing by almost nothing.
  for (int k = 0; k < 6; ++k) s += a[k] = hue_band_weight(h, kHueBandCentres[k]);
  if (s > 0.000001f)
    for (float& x : a) x /= s;
  float mix = 0;
  for (int k = 0; k < 6; ++k) mix += a[k] * w[k];
  // A weight of 50 is neutral: the grey is then the midpoint of the largest and smallest channels.
  // Pure red wholly in the reds band at weight 40 gives 127.5 * 0.8 = 102.
  mix /= 50;
  const float grey = std::clamp((mx + mn) * 0.5f * mix, 0.0f, 255.0f);
  if (strength == 0) {
    const std::uint8_t v = to_byte(grey);
    return {v, v, v};
  }
  // The tint scales with the grey, so black stays black at any strength.
  const auto tinted = [&](float t) { return to_byte((1 - strength) * grey + strength * ((grey / 255) * t)); };
  return {tinted(tint[0]), tinted(tint[1]), tinted(tint[2])};
}

namespace {

using Cmyk = std::array<float, 4>;

// The change is relative to the ink present: 0.4 at +50 and full weight becomes 0.6, while an ink
// of zero stays zero.
void apply_selective_band(Cmyk& q, const SelectiveBand& band, float weight) {
  if (weight < 0.000001f) return;
  const float amounts[4] = {band.cyan, band.magenta, band.yellow, band.black};
  for (int i = 0; i < 4; ++i) q[i] = q[i] + q[i] * (amounts[i] / 100) * weight;
}

Cmyk rgb_to_cmyk(float r, float g, float b) {
  const float k = 1 - std::max({r, g, b});
  // Near black the divisor below would approach zero, so the colour is given as black ink alone.
  if (k >= 0.999999f) return {0, 0, 0, 1};
  const float n = 1 - k;
  return {(1 - r - k) / n, (1 - g - k) / n, (1 - b - k) / n, k};
}

}  // namespace

Bytes3 SelectiveColor::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float cs = std::clamp((mx - mn) / 255, 0.0f, 1.0f);
  const float h = hue_angle<float>(r, g, b);
  const float y = lum709(r, g, b);
  Cmyk q = rgb_to_cmyk(r / 255.0f, g / 255.0f, b / 255.0f);
  const SelectiveBand* hues[6] = {&p.reds, &p.yellows, &p.greens, &p.cyans, &p.blues, &p.magentas};
  // Bands act in turn on the same inks, so their changes compound. The chroma factor fades them
  // out towards grey.
  for (int k = 0; k < 6; ++k) apply_selective_band(q, *hues[k], cs * hue_band_weight(h, kHueBandCentres[k]));
  const auto sq = [](float v) { return v * v; };
  float white = sq(std::clamp((y - 159) / 96, 0.0f, 1.0f));
  float black = sq(std::clamp((96 - y) / 96, 0.0f, 1.0f));
  float neutral = sq(std::clamp(1 - std::abs(y - 128) / 128, 0.0f, 1.0f));
  // The three tonal weights are scaled to total 1; at luminance 128 only the neutral one is left.
  const float t = std::max((white + black) + neutral, 0.000001f);
  white /= t, black /= t, neutral /= t;
  apply_selective_band(q, p.blacks, black);
  apply_selective_band(q, p.neutrals, neutral * std::clamp(1 - cs, 0.0f, 1.0f));
  apply_selective_band(q, p.whites, white);
  // Clamped once after all bands, so an ink may leave 0..1 in between.
  for (float& v : q) v = std::clamp(v, 0.0f, 1.0f);
  return {to_byte((1 - q[0]) * (1 - q[3]) * 255), to_byte((1 - q[1]) * (1 - q[3]) * 255),
          to_byte((1 - q[2]) * (1 - q[3]) * 255)};
}

}  // namespace qv::effects::correction
