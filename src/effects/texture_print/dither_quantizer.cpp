/*
 * Turns dither parameters into a quantiser and matches colours against it. Building fixes the
 * mode, the variant and the lookup tables once, and snapping then only reads them. Matching takes
 * place in gamma-adjusted space, so every output colour has an adjusted target at the same index:
 * the output is what gets written, the target is what error is measured from. Probes must
 * therefore be adjusted before they are snapped.
 */
#include "effects/texture_print/dither_quantizer.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "effects/named_palettes.hpp"

namespace qv::effects {

namespace {

float sq(float v) { return v * v; }

template <class Distance>
std::size_t nearest(const std::vector<Rgb>& entries, Distance distance) {
  std::size_t best = 0;
  float best_d = INFINITY;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const float d = distance(entries[i]);
    if (d < best_d) best_d = d, best = i;  // the first entry keeps a tie
  }
  return best;
}

}  // namespace

std::uint8_t dither_byte(float v) {
  // The negated test also catches NaN, whose conversion to an integer would be undefined.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return std::uint8_t(std::round(v));
}

// Lightness, a and b come back in the r, g and b fields. The clamp is needed because a bias or
// carried error can push a probe outside 0..255.
Rgb oklab_of(Rgb c) {
  const auto unit = [](float v) { return std::clamp(v / 255.0f, 0.0f, 1.0f); };
  const auto lab = srgb_to_oklab(unit(c.r), unit(c.g), unit(c.b));
  return {lab[0], lab[1], lab[2]};
}

// With gamma 2, 127.5 becomes 63.75. The identity path returns the value unclamped.
float Quantizer::adjust(float v) const {
  if (identity_gamma) return v;
  return std::pow(std::clamp(v / 255.0f, 0.0f, 1.0f), gamma) * 255.0f;
}

QuantMetric quant_metric_by_name(const std::string& distance_mode) {
  if (distance_mode == "rgb") return QuantMetric::Rgb;
  if (distance_mode == "luminance") return QuantMetric::Luminance;
  if (distance_mode == "oklab") return QuantMetric::Oklab;
  return QuantMetric::Weighted;
}

Quantizer build_quantizer(const DitherParameters& params, float gamma, const std::vector<Rgb>& palette_colors) {
  Quantizer q;
  q.gate_threshold = std::clamp(params.luminanceThreshold, 0.0f, 1.0f);
  q.gamma = gamma;
  q.identity_gamma = std::fabs(gamma - 1.0f) < 0.0001f;
  if (params.quantMode != "palette") {
    const std::uint32_t n = std::clamp(params.levels, 2u, 16u);
    for (std::uint32_t k = 0; k < n; ++k) {
      // Three levels give 0, 127.5 and 255; with gamma 2 their targets are 0, 63.75 and 255.
      const float v = float(k) / float(n - 1) * 255.0f;
      q.level_values.push_back(v);
      q.level_targets.push_back(q.adjust(v));
    }
    q.spacing = 255.0f / float(n - 1);
    q.background = {q.level_values[0], q.level_values[0], q.level_values[0]};
    q.variant = Quantizer::Variant::Levels;
    return q;
  }
  q.palette_mode = true;
  q.palette = palette_colors;
  for (const Rgb& c : q.palette) q.targets.push_back(q.adjust(c));
  q.metric = quant_metric_by_name(params.distanceMode);
  if (q.metric == QuantMetric::Oklab)
    for (const Rgb& t : q.targets) q.oklab_targets.push_back(oklab_of(t));
  const std::size_t count = q.palette.size();
  // Counting at least two entries avoids a division by zero, so a palette of one colour gets the
  // full 255.
  q.spacing = 255.0f / float(std::max<std::size_t>(count, 2) - 1);
  if (count > 0) {
    std::size_t darkest = 0;
    // Compares the palette's own colours, not the adjusted targets, because the background is
    // written out as it is.
    for (std::size_t i = 1; i < count; ++i)
      if (luma709(q.palette[i]) < luma709(q.palette[darkest])) darkest = i;
    q.background = q.palette[darkest];
  }
  q.band = params.paletteBandMode == "luminance";
  if (count > 1) {
    float u = params.paletteCycle - std::trunc(params.paletteCycle);
    if (u < 0) u += 1;
    const auto k = std::int64_t(std::floor(u * float(count)));
    // A tiny negative cycle can round u up to exactly 1, making k equal to count; the modulo
    // brings it back to 0. A cycle of -0.25 over four colours gives u = 0.75 and offset 3.
    q.cycle_offset = std::uint32_t(((k % std::int64_t(count)) + std::int64_t(count)) % std::int64_t(count));
  }
  using V = Quantizer::Variant;
  // Banding overrides the distance metric. An empty palette falls through to a metric variant, and
  // snap then returns black before any search.
  if (q.band && count > 0)
    q.variant = V::Band;
  else
    q.variant = q.metric == QuantMetric::Rgb         ? V::Rgb
                : q.metric == QuantMetric::Luminance ? V::Luminance
                : q.metric == QuantMetric::Oklab     ? V::Oklab
                                                     : V::Weighted;
  return q;
}

std::size_t Quantizer::nearest_level(float probe) const {
  std::size_t best = 0;
  float best_d = INFINITY;
  for (std::size_t k = 0; k < level_targets.size(); ++k) {
    const float d = std::fabs(probe - level_targets[k]);
    if (d < best_d) best_d = d, best = k;
  }
  return best;
}

Quantizer::Snap Quantizer::snap(Rgb probe) const {
  if (variant == Variant::Levels) {
    auto level = [&](float v, float& out, float& target) {
      const std::size_t best = nearest_level(v);
      out = level_values[best];
      target = level_targets[best];
    };
    Snap s;
    level(probe.r, s.output.r, s.target.r);
    level(probe.g, s.output.g, s.target.g);
    level(probe.b, s.output.b, s.target.b);
    return s;
  }
  const std::size_t count = palette.size();
  if (count == 0) return {};
  std::size_t i = 0;
  switch (variant) {
    case Variant::Band: {
      const float l = std::clamp(luma709(probe) / 255.0f, 0.0f, 1.0f);
      // Picks by position in the palette and ignores the entries' colours: with five entries, a
      // grey probe of 100 gives floor(0.392 * 4 + 0.5) = 2.
      i = std::min(std::size_t(std::floor(l * float(count - 1) + 0.5f)), count - 1);
      break;
    }
    case Variant::Rgb:
      i = nearest(targets, [&](Rgb t) { return sq(probe.r - t.r) + sq(probe.g - t.g) + sq(probe.b - t.b); });
      break;
    case Variant::Luminance: {
      const float l = luma709(probe);
      i = nearest(targets, [&](Rgb t) { return sq(l - luma709(t)); });
      break;
    }
    case Variant::Oklab: {
      const Rgb p = oklab_of(probe);
      i = nearest(oklab_targets, [&](Rgb t) { return sq(p.r - t.r) + sq(p.g - t.g) + sq(p.b - t.b); });
      break;
    }
    default:
      i = nearest(targets, [&](Rgb t) {
        // The redmean distance: the mean red shifts weight between red and blue, from about 2 and
        // 3 at rm = 0 to about 3 and 2 at rm = 255.
        const float rm = (probe.r + t.r) / 2;
        return (2 + rm / 256) * sq(probe.r - t.r) + 4 * sq(probe.g - t.g) + (2 + (255 - rm) / 256) * sq(probe.b - t.b);
      });
  }
  // The cycle changes only the written colour. With four colours and offset 1, a match on entry 3
  // writes palette[0] but returns targets[3], so the rotation does not enter the error.
  const std::size_t out = cycle_offset != 0 ? (i + cycle_offset) % count : i;
  return {palette[out], targets[i]};
}

std::vector<Rgb> resolve_palette_colors(const DitherParameters& params) {
  std::vector<Rgb> out;
  if (auto named = named_palette_colors(params.palette)) {
    for (const Rgb8& c : *named) out.push_back({float(c[0]), float(c[1]), float(c[2])});
    return out;
  }
  std::optional<std::vector<GradientStop>> stops;
  if (params.palette != "custom") stops = gradient_preset_stops(params.palette);
  // Reached for "custom" and also when no gradient preset has the name, so an unknown palette uses
  // the record's own stops.
  if (!stops) stops = normalize_color_stops(params.stops);
  const GradientLut lut = cached_gradient_lut(*stops, GradientLutOptions{});
  const std::uint32_t n = std::clamp(params.paletteCount, 2u, 32u);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Four colours read entries 0, 85, 170 and 255, so both ends of the gradient are included. Red
    // sits in the lowest byte of an entry.
    const std::uint32_t entry = lut[std::min(i * 255 / (n - 1), 255u)];
    out.push_back({float(entry & 0xff), float(entry >> 8 & 0xff), float(entry >> 16 & 0xff)});
  }
  return out;
}

}  // namespace qv::effects
