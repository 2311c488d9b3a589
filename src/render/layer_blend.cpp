#include "render/layer_blend.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "image/lanczos_resize.hpp"
#include "utils/float_lanes.hpp"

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

using namespace lanes;

// Premultiplied source s and backdrop d with their alphas; the premultiplied result.
template <Mode mode, class T>
T blend_channel(T s, T d, T as, T ab) {
  const T rest = s * (1 - ab) + d * (1 - as);
  if constexpr (mode == Mode::Normal) return s + d * (1 - as);
  if constexpr (mode == Mode::Multiply) return s * d + rest;
  if constexpr (mode == Mode::Screen) return s + d - s * d;
  if constexpr (mode == Mode::HardLight)
    return pick(2 * s <= as, 2 * s * d + rest, s * (1 + ab) + d * (1 + as) - 2 * s * d - as * ab);
  if constexpr (mode == Mode::Darken) return min_of(s * ab, d * as) + rest;
  if constexpr (mode == Mode::Lighten) return max_of(s * ab, d * as) + rest;
  if constexpr (mode == Mode::Dodge) {
    const auto whole = opaque(abs_of(s - as) < EPS);
    const T r = pick(opaque(ab > EPS && abs_of(as - s) > EPS), min_of((d / ab) * as / (as - s), T(1.0f)), T(1));
    return pick(whole && abs_of(d) < EPS, s * (1 - ab), pick(whole, as * ab + rest, as * ab * r + rest));
  }
  if constexpr (mode == Mode::Burn) {
    const auto none = opaque(abs_of(s) < EPS);
    const T r = pick(opaque(ab > EPS), min_of((1 - d / ab) * as / s, T(1.0f)), T(1));
    return pick(none && abs_of(d - ab) < EPS, as * ab + d * (1 - as),
                pick(none, d * (1 - as), as * ab * (1 - r) + rest));
  }
  if constexpr (mode == Mode::SoftLight) {
    const T m = pick(ab > EPS, d / ab, T(0.0f));
    // Minus 3 m, as stored documents have always rendered.
    return pick(2 * s <= as, d * (as + (2 * s - as) * (1 - m)) + rest,
                pick(4 * d <= ab, ab * (2 * s - as) * (16 * m * m * m - 12 * m * m - 3 * m) + s - s * ab + d,
                     ab * (2 * s - as) * (sqrt_of(m) - m) + s - s * ab + d));
  }
  if constexpr (mode == Mode::Difference) return s + d - 2 * min_of(s * ab, d * as);
  if constexpr (mode == Mode::Exclusion) return s + d - 2 * s * d;
}

// One pixel per lane, channels as the byte values 0..255; the result's bytes as values.
template <Mode mode, class T>
void blend_with(const T (&base)[4], const T (&overlay)[4], T opacity, T (&out)[4]) {
  const T ab = unit_of(base[3]);
  const T as = unit_of(overlay[3]) * opacity;
  const T ao = clamp_of(as + ab - as * ab, T(0.0f), T(1.0f));
  // Both values are held to [0, 1] first, so the rounded byte needs no clamp of its own.
  auto to_byte = [](T unit) { return round_of(unit * 255.0f); };
  for (int c = 0; c < 3; ++c) {
    const T co = blend_channel<mode>(unit_of(overlay[c]) * as, unit_of(base[c]) * ab, as, ab);
    out[c] = pick(ao > EPS, to_byte(clamp_of(co / ao, T(0.0f), T(1.0f))), T(0.0f));
  }
  out[3] = to_byte(ao);
}

// The composite "over" (no blend table): straight colour weighted by each side's coverage,
// rounded half away from zero.
template <class T>
void over_with(const T (&base)[4], const T (&layer)[4], T opacity, T (&out)[4]) {
  const T e = opacity * unit_of(layer[3]);
  const T f = unit_of(base[3]);
  const T ao = e + f * (T(1.0f) - e);
  auto to_byte = [](T v) { return clamp_of(round_of(v), T(0.0f), T(255.0f)); };
  for (int c = 0; c < 3; ++c)
    out[c] = pick(opaque(ao > T(0.0f)), to_byte((e * layer[c] + f * base[c] * (T(1.0f) - e)) / ao), T(0.0f));
  out[3] = to_byte(ao * T(255.0f));
}

// The per-pixel operation of a range: a blend mode, or the plain over.
template <Mode mode>
struct Blend {
  template <class T>
  static void run(const T (&base)[4], const T (&overlay)[4], T opacity, T (&out)[4]) {
    blend_with<mode>(base, overlay, opacity, out);
  }
};
struct Over {
  template <class T>
  static void run(const T (&base)[4], const T (&overlay)[4], T opacity, T (&out)[4]) {
    over_with(base, overlay, opacity, out);
  }
};

// The overlay's alpha byte a times the mask's m, (m a + 127) / 255, worked as ((t = m a + 128)
// + (t >> 8)) >> 8: the same value for every m and a, in whole-number lanes.
// (Vectors by reference: a 512-bit one may not cross into code built for less.)
template <class I>
[[gnu::always_inline]] inline void mask_alpha(I& a, const I& m) {
  const I t = m * a + 128;
  a = (t + (t >> 8)) >> 8;
}

template <class Op>
Rgba8 blend_one(const std::uint8_t* base, const std::uint8_t* overlay, float opacity, const std::uint8_t* mask,
                std::uint32_t flip) {
  const float b[4] = {float(base[0]), float(base[1]), float(base[2]), float(base[3])};
  std::uint32_t a = overlay[3];
  if (mask) mask_alpha(a, mask[3] ^ flip);
  const float o[4] = {float(overlay[0]), float(overlay[1]), float(overlay[2]), float(a)};
  float out[4];
  Op::run(b, o, opacity, out);
  return {std::uint8_t(out[0]), std::uint8_t(out[1]), std::uint8_t(out[2]), std::uint8_t(out[3])};
}

// Pixels [begin, end): N at a time as little-endian RGBA words, the rest one by one. `out` may
// be `overlay`: each group is read whole before it is written. A mask's alpha (flipped by `flip`
// 255 when inverted) multiplies the overlay's as it is read, the bytes of a pass of its own.
template <class Op, int N>
void blend_range(const std::uint8_t* base, const std::uint8_t* overlay, std::uint8_t* out, std::size_t begin,
                 std::size_t end, float opacity, const std::uint8_t* mask, std::uint32_t flip) {
  using L = Lanes<N>;
  using I = typename L::I;
  std::size_t i = begin;
  for (; i + N <= end; i += N) {
    L b[4], o[4], r[4];
    load_rgba(base + i * 4, b);
    load_rgba(overlay + i * 4, o);
    if (mask) {
      I m;
      std::memcpy(&m, mask + i * 4, sizeof m);
      m = ((m >> 24) & 0xff) ^ std::int32_t(flip);
      I a = __builtin_convertvector(o[3].v, I);
      mask_alpha(a, m);
      o[3] = __builtin_convertvector(a, typename L::F);
    }
    Op::run(b, o, L(opacity), r);
    store_rgba(out + i * 4, r);
  }
  for (; i < end; ++i) {
    const Rgba8 px = blend_one<Op>(base + i * 4, overlay + i * 4, opacity, mask ? mask + i * 4 : nullptr, flip);
    std::memcpy(out + i * 4, px.data(), 4);
  }
}

// The same code eight pixels at a time where the processor has AVX2 (chosen at run time: the
// build targets plain x86-64). Everything it calls is inlined into it, so it is all compiled
// for AVX2; the operations, and so the bytes, are those of the four-pixel form.
template <class Op>
[[gnu::target("avx2"), gnu::flatten]] void blend_range_avx2(const std::uint8_t* base, const std::uint8_t* overlay,
                                                            std::uint8_t* out, std::size_t begin, std::size_t end,
                                                            float opacity, const std::uint8_t* mask,
                                                            std::uint32_t flip) {
  blend_range<Op, 8>(base, overlay, out, begin, end, opacity, mask, flip);
}

// Sixteen at a time where it has AVX-512, likewise.
template <class Op>
[[gnu::target("avx512f"), gnu::flatten]] void blend_range_avx512(const std::uint8_t* base,
                                                                 const std::uint8_t* overlay, std::uint8_t* out,
                                                                 std::size_t begin, std::size_t end, float opacity,
                                                                 const std::uint8_t* mask, std::uint32_t flip) {
  blend_range<Op, 16>(base, overlay, out, begin, end, opacity, mask, flip);
}

// The first `pixels` of `overlay` replaced by Op of base and overlay (its alpha masked by
// `mask`'s), in bands across the pool.
template <class Op>
void blend_in_place(const Bytes& base, Bytes& overlay, std::size_t pixels, float opacity, RgbaAlphaMask mask) {
  const bool widest = has_avx512(), wide = has_avx2();
  const std::uint32_t flip = mask.invert ? 255 : 0;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    if (widest)
      blend_range_avx512<Op>(base.data(), overlay.data(), overlay.data(), r.begin(), r.end(), opacity, mask.rgba, flip);
    else if (wide)
      blend_range_avx2<Op>(base.data(), overlay.data(), overlay.data(), r.begin(), r.end(), opacity, mask.rgba, flip);
    else
      blend_range<Op, 4>(base.data(), overlay.data(), overlay.data(), r.begin(), r.end(), opacity, mask.rgba, flip);
  });
}

// Calls f with the mode as a compile-time constant.
template <class Fn>
decltype(auto) with_mode(Mode mode, Fn&& f) {
  switch (mode) {
    case Mode::Multiply:
      return f(std::integral_constant<Mode, Mode::Multiply>{});
    case Mode::Screen:
      return f(std::integral_constant<Mode, Mode::Screen>{});
    case Mode::HardLight:
      return f(std::integral_constant<Mode, Mode::HardLight>{});
    case Mode::Darken:
      return f(std::integral_constant<Mode, Mode::Darken>{});
    case Mode::Lighten:
      return f(std::integral_constant<Mode, Mode::Lighten>{});
    case Mode::Dodge:
      return f(std::integral_constant<Mode, Mode::Dodge>{});
    case Mode::Burn:
      return f(std::integral_constant<Mode, Mode::Burn>{});
    case Mode::SoftLight:
      return f(std::integral_constant<Mode, Mode::SoftLight>{});
    case Mode::Difference:
      return f(std::integral_constant<Mode, Mode::Difference>{});
    case Mode::Exclusion:
      return f(std::integral_constant<Mode, Mode::Exclusion>{});
    case Mode::Normal:
      break;
  }
  return f(std::integral_constant<Mode, Mode::Normal>{});
}

std::uint8_t round_byte(float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

bool is_one(float v) { return std::abs(v - 1.0f) <= 1e-6f; }

bool all_one(const std::optional<document::ChannelOpacity>& c) {
  if (!c) return true;
  return is_one(std::clamp(c->red, 0.0f, 1.0f)) && is_one(std::clamp(c->green, 0.0f, 1.0f)) &&
         is_one(std::clamp(c->blue, 0.0f, 1.0f)) && is_one(std::clamp(c->alpha, 0.0f, 1.0f));
}

}  // namespace

Rgba8 blend_pixel(Rgba8 base, Rgba8 overlay, std::string_view mode, float opacity) {
  const float p = std::clamp(opacity, 0.0f, 1.0f);
  return with_mode(mode_of(mode),
                   [&](auto m) { return blend_one<Blend<decltype(m)::value>>(base.data(), overlay.data(), p, nullptr, 0); });
}

Bytes blend_images(const Bytes& base, Bytes overlay, std::string_view mode_text, float opacity, RgbaAlphaMask mask) {
  const std::size_t pixels = std::min(base.size(), overlay.size()) / 4;
  const float p = std::clamp(opacity, 0.0f, 1.0f);
  with_mode(mode_of(mode_text),
            [&](auto m) { blend_in_place<Blend<decltype(m)::value>>(base, overlay, pixels, p, mask); });
  overlay.resize(base.size());
  std::fill(overlay.begin() + std::ptrdiff_t(pixels * 4), overlay.end(), 0);
  return overlay;
}

Bytes composite_normal_bytes(const Bytes& base, Bytes layer, float opacity, RgbaAlphaMask mask) {
  const std::size_t pixels = std::min(base.size(), layer.size()) / 4;
  // Each pixel is read whole before it is written, so the layer's buffer takes the result.
  blend_in_place<Over>(base, layer, pixels, opacity, mask);
  layer.resize(base.size());
  std::fill(layer.begin() + std::ptrdiff_t(pixels * 4), layer.end(), 0);
  return layer;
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
                                           const std::optional<document::ChannelOpacity>& channel_opacity,
                                           RgbaAlphaMask mask) {
  const bool normal = !blend_mode || *blend_mode == "normal";
  const bool replaces = normal && opacity >= 1 && !force_over && !mask.rgba && all_one(channel_opacity);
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
    out = blend_images(below, std::move(layer), *blend_mode, opacity, mask);
  else if (opacity < 1 || force_over || mask.rgba)
    out = composite_normal_bytes(below, std::move(layer), std::min(opacity, 1.0f), mask);
  else
    out = std::move(layer);
  if (channel_opacity) apply_channel_opacity(below, out, *channel_opacity);
  return CompositeImage{std::move(out), layer_width, layer_height};
}

}  // namespace qv
