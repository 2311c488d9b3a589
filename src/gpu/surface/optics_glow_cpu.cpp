/*
 * Does the glow steps on the CPU: light is extracted from the packed layer, weighted fields are
 * summed into an accumulator, and the result is composited over the same layer. Extraction scales
 * the light by the layer's alpha, while the composites copy the alpha byte through untouched. The
 * row functions share only a constant lookup table and write just the rows they are given, so
 * separate bands can run side by side. The accumulator must hold valid values before the first
 * sum, because it is read as well as written.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "gpu/surface/optics_glow.hpp"

namespace qv::gpu::optics_glow {

namespace {

using Texel = linear_rgba_field::Texel;
struct Rgb {
  float r, g, b;
};

float decode_unclamped(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// A byte's decoded value, the same formula as the kernel's, looked up: a frame decodes millions.
const std::array<float, 256>& decoded_bytes() {
  // Filled on the first call. The language makes that initialisation happen once even if several
  // threads arrive together, and afterwards the table is only read.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = decode_unclamped(float(i) / 255.0f);
    return t;
  }();
  return table;
}

Rgb decoded(uint32_t px) {
  const auto& t = decoded_bytes();
  return {t[px & 0xFF], t[(px >> 8) & 0xFF], t[(px >> 16) & 0xFF]};
}
float alpha_of(uint32_t px) { return float(px >> 24) / 255.0f; }

float luminance(Rgb c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float linear_threshold(float t) { return srgb_decode(clamp01(t)); }

// Gives 0 up to threshold - knee, so light starts to come through just below the threshold. At the
// threshold itself it gives a quarter of the knee: 0.05 for a knee of 0.2. The floor on the knee
// avoids a division by zero.
float soft_knee(float x, float threshold, float knee) {
  const float k = std::max(knee, 0.000001f);
  const float e = x - threshold;
  const float c = std::max(e + k, 0.0f);
  return std::max(e, c * c / (4 * k));
}

// Scales the three channels by one factor, which keeps the hue. A luminance of 0.8 with an excess
// of 0.2 multiplies each by 0.25. Near black returns early because the division by l would blow
// up.
Rgb highlight_excess(Rgb c, float threshold, float knee) {
  const float l = luminance(c);
  const float e = soft_knee(l, threshold, knee);
  if (l <= 0.000001f || e <= 0) return {0, 0, 0};
  const float s = e / l;
  return {c.r * s, c.g * s, c.b * s};
}

float smoothstep(float lo, float hi, float x) {
  const float t = clamp01((x - lo) / (hi - lo));
  return t * t * (3 - 2 * t);
}
float screen(float base, float light) { return 1 - (1 - base) * (1 - light); }
float mix(float a, float b, float t) { return a + (b - a) * t; }

// Rounds halves up. The clamp comes before the conversion, since turning a float outside the
// unsigned range into an integer is undefined.
uint32_t pack_channel(float c) { return uint32_t(std::clamp(std::floor(c * 255.0f + 0.5f), 0.0f, 255.0f)); }
uint32_t pack(Rgb c, uint32_t source) {
  return pack_channel(c.r) | pack_channel(c.g) << 8 | pack_channel(c.b) << 16 | (source & 0xFF000000u);
}
// The enhanced encode: a floor at 0 only, the pack's clamp takes what is above 1.
float encode_floored(float v) {
  const float x = std::max(v, 0.0f);
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

Rgb tint_of(const GlowParams& p) { return {srgb_decode(p.tint_r), srgb_decode(p.tint_g), srgb_decode(p.tint_b)}; }

template <class Pixel>
void for_rows(const GlowParams& p, uint32_t y0, uint32_t y1, Pixel&& pixel) {
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) pixel(size_t(y) * p.width + x);
}

}  // namespace

float srgb_decode(float v) { return decode_unclamped(clamp01(v)); }

float srgb_encode(float v) {
  const float x = clamp01(v);
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

void bright_mask_rows(const GlowParams& p, const uint32_t* layer, float* mask, uint32_t y0, uint32_t y1) {
  const float t = linear_threshold(p.threshold);
  // A perceptual threshold of 0.5 is about 0.214 in linear light. A luminance of 0.607 is then
  // halfway up the span, and an exponent of 2 makes it 0.25. The floor on the span covers a
  // threshold of 1.
  const float exponent = std::max(p.falloff, 0.001f), span = std::max(1 - t, 0.001f);
  for_rows(p, y0, y1, [&](size_t i) {
    const float lift = clamp01((luminance(decoded(layer[i])) - t) / span);
    mask[i] = std::pow(lift, exponent) * alpha_of(layer[i]);
  });
}

void bright_pass_rows(const GlowParams& p, const uint32_t* layer, float* red, float* green, float* blue, uint32_t y0,
                      uint32_t y1) {
  const float t = linear_threshold(p.threshold);
  const float knee = std::max(p.softness, 0.001f) * std::max(1 - t, 0.001f);
  // The ramp ends at the threshold and starts below it: t = 0.4 with softness 0.5 runs from 0.2 to
  // 0.4. With softness 0 the ends would meet, so hi is pushed 0.001 above lo to keep the
  // smoothstep from dividing by zero.
  const float lo = t * (1 - p.softness), hi = std::max(t, lo + 0.001f);
  for_rows(p, y0, y1, [&](size_t i) {
    const Rgb c = decoded(layer[i]);
    const float a = alpha_of(layer[i]);
    Rgb o;
    if (p.quality_model == 1) {
      o = highlight_excess(c, t, knee);
    } else {
      const float k = smoothstep(lo, hi, luminance(c));
      o = {c.r * k, c.g * k, c.b * k};
    }
    // Weighted by alpha, so a fully transparent pixel sheds no light whatever colour it holds.
    red[i] = o.r * a, green[i] = o.g * a, blue[i] = o.b * a;
  });
}

void enhanced_highlight_rows(const GlowParams& p, const uint32_t* layer, Texel* out, uint32_t y0, uint32_t y1) {
  const float t = linear_threshold(p.threshold);
  const float knee = std::max(p.softness, 0.001f) * std::max(1 - t, 0.001f);
  for_rows(p, y0, y1, [&](size_t i) {
    const float a = alpha_of(layer[i]);
    const Rgb e = highlight_excess(decoded(layer[i]), t, knee);
    out[i] = {e.r * a, e.g * a, e.b * a, a};
  });
}

// The range counts elements, not rows, so a caller that splits by rows has to multiply by the
// width.
void accumulate(float* acc, const float* field, float weight, uint64_t begin, uint64_t end) {
  for (uint64_t i = begin; i < end; ++i) acc[i] = acc[i] + field[i] * weight;
}

// Fields a and b are read in every mode, c only in modes 2 and 4. Mode 1 lets a drive red and b
// drive both green and blue. Modes 2 and 4 give each channel its own field.
void composite_rows(const GlowParams& p, const uint32_t* layer, const float* a, const float* b, const float* c,
                    uint32_t* out, uint32_t y0, uint32_t y1) {
  const Rgb tint = tint_of(p);
  const float in = p.intensity;
  for_rows(p, y0, y1, [&](size_t i) {
    const Rgb s = decoded(layer[i]);
    Rgb o;
    switch (p.mode_id) {
      case 1: {
        const float mr = clamp01(a[i]), mo = clamp01(b[i]);
        o = {clamp01(s.r + tint.r * mr * in), clamp01(s.g + tint.g * mo * in), clamp01(s.b + tint.b * mo * in)};
        break;
      }
      case 2:
        o = {screen(s.r, clamp01(a[i] * tint.r * in)), screen(s.g, clamp01(b[i] * tint.g * in)),
             screen(s.b, clamp01(c[i] * tint.b * in))};
        break;
      case 3: {
        const float m = std::clamp(a[i], 0.0f, 1.5f), g = std::clamp(b[i], 0.0f, 1.5f);
        // Strong light turns from the tint to white as m goes from 0.45 to 0.95. With a tint
        // channel of 0.5 and g = 0, m = 0.4 adds 0.2, while m = 1 adds the full 1.
        const float t = smoothstep(0.45f, 0.95f, m);
        const auto channel = [&](float sv, float tv) {
          const float add = clamp01(std::min(mix(tv, 1.0f, t) * m + tv * (0.45f * g), 1.0f));
          return sv + (screen(sv, add) - sv) * in;
        };
        o = {channel(s.r, tint.r), channel(s.g, tint.g), channel(s.b, tint.b)};
        break;
      }
      case 4: {
        // At 0 the light keeps its own colour, and at 1 it takes the whole tint.
        const float v = clamp01(p.veil_w);
        o = {screen(s.r, clamp01(a[i] * mix(1, tint.r, v) * in)), screen(s.g, clamp01(b[i] * mix(1, tint.g, v) * in)),
             screen(s.b, clamp01(c[i] * mix(1, tint.b, v) * in))};
        break;
      }
      // Also takes any mode id not listed above. Here intensity fades between the untouched pixel
      // and the screened one instead of scaling the light.
      default: {
        const float m = clamp01(a[i] + b[i] * p.veil_w);
        const auto channel = [&](float sv) { return sv + (screen(sv, m) - sv) * in; };
        o = {channel(s.r), channel(s.g), channel(s.b)};
      }
    }
    out[i] = pack({srgb_encode(o.r), srgb_encode(o.g), srgb_encode(o.b)}, layer[i]);
  });
}

void enhanced_composite_rows(const GlowParams& p, const uint32_t* layer, const Texel* core, const Texel* tail,
                             uint32_t* out, uint32_t y0, uint32_t y1) {
  const Rgb tint = tint_of(p);
  const float share = clamp01(p.falloff), v = clamp01(p.veil_w);
  const float mod[3] = {mix(1, tint.r, v), mix(1, tint.g, v), mix(1, tint.b, v)};
  for_rows(p, y0, y1, [&](size_t i) {
    const Rgb s = decoded(layer[i]);
    float o[3];
    const float base[3] = {s.r, s.g, s.b};
    for (int ch = 0; ch < 3; ++ch) {
      // A share of 0.25 with core 0.8 and tail 0.4 gives 0.7; a share of 0 leaves the tail out.
      const float energy = mix(core[i][size_t(ch)], tail[i][size_t(ch)], share);
      const float light = std::max(energy * mod[ch] * p.intensity, 0.0f);
      o[ch] = encode_floored(screen(clamp01(base[ch]), clamp01(light)));
    }
    out[i] = pack({o[0], o[1], o[2]}, layer[i]);
  });
}

}  // namespace qv::gpu::optics_glow
