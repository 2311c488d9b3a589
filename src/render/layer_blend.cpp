#include "render/layer_blend.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "render/lanczos_resize.hpp"

namespace qv {

namespace {

constexpr float EPS = 1e-7f;

enum class Mode { Normal, Multiply, Screen, HardLight, Darken, Lighten, Dodge, Burn, SoftLight, Difference, Exclusion };

Mode mode_of(std::string_view text) {
  // "overlay" tests the source, not the backdrop, so it is hard light exactly.
  if (text == "multiply") return Mode::Multiply;
  if (text == "screen") return Mode::Screen;
  if (text == "overlay" || text == "hard_light") return Mode::HardLight;
  if (text == "darken") return Mode::Darken;
  if (text == "lighten") return Mode::Lighten;
  if (text == "color_dodge" || text == "dodge") return Mode::Dodge;
  if (text == "color_burn" || text == "burn") return Mode::Burn;
  if (text == "soft_light") return Mode::SoftLight;
  if (text == "difference") return Mode::Difference;
  if (text == "exclusion") return Mode::Exclusion;
  return Mode::Normal;
}

// Premultiplied source s and backdrop d with their alphas; the premultiplied result.
float blend_channel(Mode mode, float s, float d, float as, float ab) {
  const float rest = s * (1 - ab) + d * (1 - as);
  switch (mode) {
    case Mode::Normal:
      return s + d * (1 - as);
    case Mode::Multiply:
      return s * d + rest;
    case Mode::Screen:
      return s + d - s * d;
    case Mode::HardLight:
      if (2 * s <= as) return 2 * s * d + rest;
      return s * (1 + ab) + d * (1 + as) - 2 * s * d - as * ab;
    case Mode::Darken:
      return std::min(s * ab, d * as) + rest;
    case Mode::Lighten:
      return std::max(s * ab, d * as) + rest;
    case Mode::Dodge: {
      if (std::abs(s - as) < EPS && std::abs(d) < EPS) return s * (1 - ab);
      if (std::abs(s - as) < EPS) return as * ab + rest;
      float r = 1;
      if (ab > EPS && std::abs(as - s) > EPS) r = std::min((d / ab) * as / (as - s), 1.0f);
      return as * ab * r + rest;
    }
    case Mode::Burn: {
      if (std::abs(s) < EPS && std::abs(d - ab) < EPS) return as * ab + d * (1 - as);
      if (std::abs(s) < EPS) return d * (1 - as);
      float r = 1;
      if (ab > EPS) r = std::min((1 - d / ab) * as / s, 1.0f);
      return as * ab * (1 - r) + rest;
    }
    case Mode::SoftLight: {
      const float m = ab > EPS ? d / ab : 0.0f;
      if (2 * s <= as) return d * (as + (2 * s - as) * (1 - m)) + rest;
      // Minus 3 m, as stored documents have always rendered.
      if (4 * d <= ab) return ab * (2 * s - as) * (16 * m * m * m - 12 * m * m - 3 * m) + s - s * ab + d;
      return ab * (2 * s - as) * (std::sqrt(m) - m) + s - s * ab + d;
    }
    case Mode::Difference:
      return s + d - 2 * std::min(s * ab, d * as);
    case Mode::Exclusion:
      return s + d - 2 * s * d;
  }
  return s + d * (1 - as);
}

std::uint8_t to_byte(float unit) { return std::uint8_t(std::clamp(std::round(unit * 255.0f), 0.0f, 255.0f)); }

std::uint8_t round_byte(float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

Rgba8 blend_with(Mode mode, const std::uint8_t* base, const std::uint8_t* overlay, float opacity) {
  const float ab = base[3] / 255.0f;
  const float as = overlay[3] / 255.0f * opacity;
  const float ao = std::clamp(as + ab - as * ab, 0.0f, 1.0f);
  Rgba8 out{};
  for (int c = 0; c < 3; ++c) {
    const float co = blend_channel(mode, overlay[c] / 255.0f * as, base[c] / 255.0f * ab, as, ab);
    out[c] = ao > EPS ? to_byte(std::clamp(co / ao, 0.0f, 1.0f)) : 0;
  }
  out[3] = to_byte(ao);
  return out;
}

bool is_one(float v) { return std::abs(v - 1.0f) <= 1e-6f; }

bool all_one(const std::optional<document::ChannelOpacity>& c) {
  if (!c) return true;
  return is_one(std::clamp(c->red, 0.0f, 1.0f)) && is_one(std::clamp(c->green, 0.0f, 1.0f)) &&
         is_one(std::clamp(c->blue, 0.0f, 1.0f)) && is_one(std::clamp(c->alpha, 0.0f, 1.0f));
}

}  // namespace

Rgba8 blend_pixel(Rgba8 base, Rgba8 overlay, std::string_view mode, float opacity) {
  return blend_with(mode_of(mode), base.data(), overlay.data(), std::clamp(opacity, 0.0f, 1.0f));
}

Bytes blend_images(const Bytes& base, const Bytes& overlay, std::string_view mode_text, float opacity) {
  Bytes out(base.size(), 0);
  const std::size_t pixels = std::min(base.size(), overlay.size()) / 4;
  const Mode mode = mode_of(mode_text);
  const float p = std::clamp(opacity, 0.0f, 1.0f);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const Rgba8 px = blend_with(mode, base.data() + i * 4, overlay.data() + i * 4, p);
      std::copy(px.begin(), px.end(), out.begin() + std::ptrdiff_t(i * 4));
    }
  });
  return out;
}

Bytes composite_normal_bytes(const Bytes& base, const Bytes& layer, float opacity) {
  Bytes out(base.size(), 0);
  const std::size_t pixels = std::min(base.size(), layer.size()) / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* b = base.data() + i * 4;
    const std::uint8_t* l = layer.data() + i * 4;
    const float e = opacity * (l[3] / 255.0f);
    const float f = b[3] / 255.0f;
    const float ao = e + f * (1 - e);
    for (int c = 0; c < 3; ++c) out[i * 4 + c] = ao > 0 ? round_byte((e * l[c] + f * b[c] * (1 - e)) / ao) : 0;
    out[i * 4 + 3] = round_byte(ao * 255.0f);
  }
  return out;
}

void apply_channel_opacity(const Bytes& base, Bytes& result, const document::ChannelOpacity& channels) {
  const float k[4] = {std::clamp(channels.red, 0.0f, 1.0f), std::clamp(channels.green, 0.0f, 1.0f),
                      std::clamp(channels.blue, 0.0f, 1.0f), std::clamp(channels.alpha, 0.0f, 1.0f)};
  if (is_one(k[0]) && is_one(k[1]) && is_one(k[2]) && is_one(k[3])) return;
  const std::size_t pixels = std::min(base.size(), result.size()) / 4;
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 4; ++c) {
      if (is_one(k[c])) continue;
      const float b = base[i * 4 + c];
      result[i * 4 + c] = round_byte(b + k[c] * (float(result[i * 4 + c]) - b));
    }
}

std::string_view blend_mode_text(std::uint32_t mode_id) {
  static constexpr std::string_view texts[] = {"normal",     "multiply",   "screen",      "overlay",
                                               "darken",     "lighten",    "color_dodge", "color_burn",
                                               "hard_light", "soft_light", "difference",  "exclusion"};
  return mode_id < std::size(texts) ? texts[mode_id] : texts[0];
}

Result<CompositeImage> composite_layer_cpu(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                           Bytes layer, std::uint32_t layer_width, std::uint32_t layer_height,
                                           float opacity, const std::optional<std::string>& blend_mode, bool force_over,
                                           const std::optional<document::ChannelOpacity>& channel_opacity) {
  const bool normal = !blend_mode || *blend_mode == "normal";
  const bool replaces = normal && opacity >= 1 && !force_over && all_one(channel_opacity);
  if (replaces) return CompositeImage{std::move(layer), layer_width, layer_height};

  // A short buffer would give a short result; it fails here instead, whatever the sizes.
  if (base.size() < std::uint64_t(base_width) * base_height * 4)
    return Err{"Composite: failed to read base image data"};
  if (layer.size() < std::uint64_t(layer_width) * layer_height * 4)
    return Err{"Composite: failed to read layer image data"};
  const bool same_size = layer_width == base_width && layer_height == base_height;
  Bytes resized;
  if (!same_size) {
    resized = lanczos3_resize_rgba(base, base_width, base_height, layer_width, layer_height);
  }
  const Bytes& below = same_size ? base : resized;

  Bytes out;
  if (!normal)
    out = blend_images(below, layer, *blend_mode, opacity);
  else if (opacity < 1 || force_over)
    out = composite_normal_bytes(below, layer, std::min(opacity, 1.0f));
  else
    out = std::move(layer);
  if (channel_opacity) apply_channel_opacity(below, out, *channel_opacity);
  return CompositeImage{std::move(out), layer_width, layer_height};
}

}  // namespace qv
